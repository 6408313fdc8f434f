// Every block's 'set' job through the two ways the host runs it: the dialog window (the host's
// scicos_getvalue, as Xcos calls it on a double-click, with only x_mdialog answered here) and the
// context evaluation (setvalue, as at every simulation start). In the window: OK on what it shows
// keeps the model, a changed value reaches the model, and a refused value shows one message,
// opens the window again with what was typed, and Cancel then returns the block untouched.
exec(getenv("VEXA_TEST_HELPERS"), -1);
global VEXA_REJECTED;
nfail = 0;

function ok = same_model(a, b)
    ok = isequal(a.in, b.in) & isequal(a.in2, b.in2) & isequal(a.out, b.out) & isequal(a.out2, b.out2) & ..
         isequal(a.ipar, b.ipar) & isequal(a.rpar, b.rpar) & isequal(a.evtin, b.evtin);
endfunction
function ok = holds(b, conds)                    // conds: conditions on the block b
    ok = %t;
    for e = conds(:)'
        execstr("v = " + e + ";");
        ok = ok & and(v);
    end
endfunction
function t = texts(v)
    t = "";
    if v <> [] then t = strcat(v, " | "); end
endfunction

H = iir(2, "lp", "butt", [0.1 0], [0 0]);
lead = coeff(H.den, 2);
hrpar = [coeff(H.num)'; coeff(H.den)'] / lead;
ctx = struct("H", H, "NS", 32);

// name; dialog values it starts with ([]: its 'define' ones); what OK on them gives ("": the
// 'define' model); a changed answer and what it gives; a refused answer and the refusal's words;
// the diagram's context
iir6 = ["2"; "16"; "1"; "[0.5, 0.5]"; "[0; 1]"; "1"];
cases = list( ..
  list("PAR2SER", [], "", ["3"; "8"], ["b.model.ipar == [3; 8]", "b.model.in == [8; 8; 8]", "b.model.out == [1; 1; 1]"], ..
       ["0"; "8"], "Number of channels", struct()), ..
  list("SER2PAR", [], "", ["2"; "5"], ["b.model.ipar == [2; 5]", "b.model.out == [5; 5]", "b.model.in == [1; 1]"], ..
       ["2"; "0"], "Frame length", struct()), ..
  list("IIR_FILTER", [], "", ["1"; "16"; "0.5+0.5*%z"; "%z"; "0"; "0"; ""], ..
       ["b.model.ipar == [1; 16; 1; 0; 1; 0]", "b.model.rpar == [0.5; 0.5; 0; 1]", "b.model.in == 16"], ..
       ["0"; "50"; "[1 2]"; "[1 0.5]"; "1"; "0"; ""], "Number of channels", struct()), ..
  list("IIR_FILTER", [], "", ["2"; "NS"; "H"; "[]"; "0"; "1"; ""], ..
       ["b.model.ipar == [2; 32; 2; 1; 1; 0]", "abs(b.model.rpar - hrpar) < 1e-15", "b.model.in == [32; 32]"], ..
       ["1"; "8"; "%z^2"; "%z+0.5"; "0"; "0"; ""], "Not causal", ctx), ..
  list("IIR_FILTER", iir6, ["b.model.ipar == [2; 16; 1; 1]", "b.model.rpar == [0.5; 0.5; 0; 1]"], ..
       ["1"; "4"; "0"; "2"; "1"; "0"], ["b.model.ipar == [1; 4; 0; 0]", "b.model.rpar == [2; 1]", "b.model.in == 4"], ..
       ["1"; "8"; "20"; "1"; "1"; "0"], "Filter order", struct()), ..
  list("SOFT_RT", [], "", ["0"; "1"; "1"; "5"; "0"; "1"; "1"], ..
       ["b.model.ipar == [0; 1; 1; 5; 0; 1]", "size(b.model.out, ""*"") == 4"], ..
       ["0"; "4"; "1"; "10"; "200"; "0"; "0"], "Wait method", struct()), ..
  list("SOFT_RT", ["1"; "2"; "0"; "20"], ["b.model.ipar == [1; 2; 0; 20]", "size(b.model.out, ""*"") == 3"], ..
       ["1"; "2"; "0"; "20"; "0"; "0"; "1"], ["b.model.ipar == [1; 2; 0; 20]", "size(b.model.out, ""*"") == 4"], ..
       ["1"; "2"; "0"; "20"; "30000"; "0"; "0"], "Spin margin", struct()), ..
  list("SOCKET_EXCHANGE", [], "", ["4"; "localhost"; "2700"; "1"; "0.5"; "8"; "0.1"; "50"], ..
       ["b.model.ipar == [4; 2700; 1000; 8; 500; 9; ascii(""localhost"")''; 100; 50]", "b.model.in == 4", "b.model.out == 4"], ..
       ["1"; "127.0.0.1"; "2602"; "2"; "0"; "-1"; "0"; "0"], "Samples in flight", struct()), ..
  list("SOCKET_RECEIVE", [], "", ["7"; "::1"; "2602"; "2"; "0"; "0.5"; "100"], ..
       ["b.model.ipar == [7; 2602; 2000; 1; 0; 3; ascii(""::1"")''; 500; 100]", "b.model.out == 7", "b.model.in == []"], ..
       ["1"; "127.0.0.1"; "70000"; "2"; "0"; "0"; "0"], "Peer port", struct()));

for c = cases
    [name, start, as_shown, changed, gives, refused, words, ctx] = (c(1), c(2), c(3), c(4), c(5), c(6), c(7), c(8));
    execstr("d = " + name + "(""define"");");
    blk = d;
    if start <> [] then blk.graphics.exprs = start; end
    label = name + " " + strcat(blk.graphics.exprs', " ");
    try
        // OK on the window as it opens
        [b, shown, asked] = vexa_dialog(name, blk, list([]), ctx);
        if as_shown == "" then
            ok = same_model(b.model, d.model);
        else
            ok = holds(b, as_shown);
        end
        n = size(blk.graphics.exprs, "*");
        nfail = vexa_check(nfail, ok & shown == [] & size(asked) == 1 & and(asked(1)(1:n) == blk.graphics.exprs), ..
                           label + ": OK as shown keeps the model (" + texts(shown) + ")");

        // a changed value, in the window and from the context evaluation
        [b, shown, asked] = vexa_dialog(name, blk, list(changed), ctx);
        nfail = vexa_check(nfail, shown == [] & size(asked) == 1 & holds(b, gives) & isequal(b.graphics.exprs, changed), ..
                           label + ": window: " + strcat(changed', " ") + " reaches the model (" + texts(shown) + ")");
        [b, rejected] = vexa_set(name, changed, ctx);
        nfail = vexa_check(nfail, ~rejected & holds(b, gives), label + ": evaluation: " + strcat(changed', " ") + " reaches the model");

        // a refused value: one message, the window again with what was typed, Cancel
        [b, shown, asked] = vexa_dialog(name, blk, list(refused, "cancel"), ctx);
        ok = size(shown, "*") == 1 & strindex(texts(shown), words) <> [] & size(asked) == 2;
        if ok then ok = and(asked(2) == refused); end
        nfail = vexa_check(nfail, ok & isequal(b, blk), ..
                           label + ": window: " + strcat(refused', " ") + " refused, Cancel keeps the block (" + texts(shown) + ")");
        [b, rejected] = vexa_set(name, refused, ctx);
        nfail = vexa_check(nfail, rejected & strindex(texts(VEXA_REJECTED), words) <> [] & same_model(b.model, d.model), ..
                           label + ": evaluation: " + strcat(refused', " ") + " refused (" + texts(VEXA_REJECTED) + ")");
    catch
        [msg, nerr, line, fn] = lasterror(%f); mprintf("FAIL %s: unexpected error: %s (%d at line %d of %s)\n", label, texts(msg), nerr, line, fn);
        nfail = nfail + 1;
    end
end
vexa_finish(nfail);
