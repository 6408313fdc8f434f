// IIR_FILTER blocks saved with the earlier six dialog values, edited in today's dialog: they open
// padded, and whatever is changed they go on filtering port 1 alone (their model's layout),
// while a new block filters every channel.
exec(getenv("VEXA_TEST_HELPERS"), -1);
global VEXA_REJECTED;
nfail = 0;

// OK on the dialog as it opens, evaluated as the host does.
function b = reopened(b)
    prot = funcprot(); funcprot(0); scicos_getvalue = setvalue; funcprot(prot);
    %scicos_context = struct(); %scicos_prob = %f; needcompile = 0;
    b = IIR_FILTER("set", b);
endfunction
function b = edited(b, exprs)
    [b, shown] = vexa_dialog("IIR_FILTER", b, list(exprs));
endfunction

try
    dir = TMPDIR + "/vexa_earlier";
    mkdir(dir);
    path = dir + "/gain.flt";
    mputl(["NTAPS 1"; "COEFF 2 1"], path);
    bytes = ascii(path)';
    old = IIR_FILTER("define");
    old.graphics.exprs = ["2"; "8"; "1"; "[0.5, 0.5]"; "[0; 1]"; "0"];
    old.model.ipar = [2; 8; 1; 0]; old.model.rpar = [0.5; 0.5; 0; 1];
    // [label, typed values, ipar wanted, exprs kept]
    cases = list( ..
        list("polynomials", ["2"; "8"; "0.5+0.5*%z"; "%z"; "0"; "1"; ""], [2; 8; 1; 1], ["2"; "8"; "1"; "0.5+0.5*%z"; "%z"; "1"]), ..
        list("b and a", ["2"; "8"; "[1 1]"; "[2 0]"; "1"; "0"; ""], [2; 8; 1; 0], ["2"; "8"; "[1 1]"; "[2 0]"; "1"; "0"; ""]), ..
        list("a file", ["2"; "8"; "1"; "1"; "0"; "0"; path], [2; 8; 0; 0; 0; length(path); bytes], ..
             ["2"; "8"; "1"; "1"; "0"; "0"; path]));
    for c = cases
        b = edited(old, c(2));
        ok = isequal(b.model.ipar, c(3)) & isequal(b.graphics.exprs, c(4));
        b = reopened(b);
        ok = ok & isequal(b.model.ipar, c(3)) & isequal(b.graphics.exprs, c(4));
        nfail = vexa_check(nfail, ok, "earlier block, " + c(1) + ": ipar " + sci2exp(b.model.ipar') + ..
                           ", exprs " + sci2exp(b.graphics.exprs') + ", the same when opened again");
    end
    // the same values on a new block filter every channel
    b = edited(IIR_FILTER("define"), cases(2)(2));
    nfail = vexa_check(nfail, isequal(b.model.ipar, [2; 8; 1; 0; 1; 0]), "new block, b and a: ipar " + sci2exp(b.model.ipar'));

    // the title says which ports an earlier block filters
    [b, shown, asked] = vexa_dialog("IIR_FILTER", old, list("cancel"));
    global VEXA_TITLE;
    nfail = vexa_check(nfail, strindex(strcat(VEXA_TITLE, " "), "channel 1 is filtered") <> [] & ..
                       isequal(asked(1), ["2"; "8"; "[0.5, 0.5]"; "[0; 1]"; "0"; "0"; ""]), ..
                       "earlier block: padded values " + sci2exp(asked(1)') + ", title " + strcat(VEXA_TITLE, " | "));
catch
    mprintf("FAIL unexpected error: %s\n", strcat(lasterror(), " | "));
    nfail = nfail + 1;
end
vexa_finish(nfail);
