// Shared by the toolbox's tests (*.tst, run by test_run or atomsTest after the toolbox's loader):
// each test execs it with
//     exec(fullpath(string(vexalib)(1) + "/../tests/unit_tests/vexa_unit_helpers.sce"), -1);
loadXcosLibs(); loadScicos();
ilib_verbose(0);
vexa_root = fullpath(string(vexalib)(1) + "/..");

// The block's 'set' job through the host's own dialog (scicos_getvalue), as Xcos runs it on a
// double-click, with the window answered here: what it shows, with answer(k, 1) typed into field
// answer(k, 2) (fields counted from 1), then OK. A refused answer opens the window again, which is
// then cancelled. Returns the block and the texts of the messages shown.
function [blk, shown] = vexa_unit_dialog(name, blk, answer)
    global VEXA_UNIT_ANSWER VEXA_UNIT_SHOWN VEXA_UNIT_ROUND;
    VEXA_UNIT_ANSWER = answer; VEXA_UNIT_SHOWN = []; VEXA_UNIT_ROUND = 0;
    prot = funcprot(); funcprot(0);
    deff("str = x_mdialog(title, labels, ini)", ..
         ["global VEXA_UNIT_ANSWER VEXA_UNIT_ROUND;"; "VEXA_UNIT_ROUND = VEXA_UNIT_ROUND + 1; str = [];"; ..
          "if VEXA_UNIT_ROUND > 1 then return, end"; "str = ini;"; ..
          "for k = 1:size(VEXA_UNIT_ANSWER, 1), str(evstr(VEXA_UNIT_ANSWER(k, 2))) = VEXA_UNIT_ANSWER(k, 1); end"]);
    deff("message(txt, varargin)", ["global VEXA_UNIT_SHOWN; VEXA_UNIT_SHOWN = [VEXA_UNIT_SHOWN; strcat(txt, "" "")];"]);
    try
        deff("num = messagebox(msg, varargin)", ["global VEXA_UNIT_SHOWN; VEXA_UNIT_SHOWN = [VEXA_UNIT_SHOWN; strcat(msg, "" "")]; num = 1;"]);
    catch
        // the test runner's own, protected: it prints the message
    end
    funcprot(prot);
    %scicos_context = struct(); needcompile = 0;
    execstr("blk = " + name + "(""set"", blk);");
    shown = VEXA_UNIT_SHOWN;
endfunction

// Simulates clock (period dt) -> blk, with src (a block or []) on its input 1 and its output 1
// into a TOWS_c; returns what reached it (a column per sample).
function v = vexa_unit_simulate(blk, src, dt, tf)
    scs_m = scicos_diagram(); scs_m.props.tf = tf;
    clk = SampleCLK("define"); clk.graphics.exprs = [string(dt); "0"]; clk.model.rpar = [dt; 0];
    sink = TOWS_c("define"); sink.graphics.exprs = ["1000"; "VEXA_UNIT_OUT"; "0"];
    sink.model.ipar = [1000; length("VEXA_UNIT_OUT"); ascii("VEXA_UNIT_OUT")'; 0];
    sink.model.in = blk.model.out(1); sink.model.in2 = 1;
    objs = list(clk, blk, sink, CLKSPLIT_f("define"));
    links = list(list(5, 1, 1, 4, 1), list(5, 4, 1, 2, 1), list(5, 4, 2, 3, 1), list(1, 2, 1, 3, 1));
    if typeof(src) == "Block" then
        objs($+1) = src;
        links($+1) = list(1, 5, 1, 2, 1);
    end
    for o = objs
        scs_m.objs($+1) = o;
    end
    for l = links
        ct = [1, 1]; if l(1) == 5 then ct = [5, -1]; end
        scs_m.objs($+1) = scicos_link(xx=[0;0], yy=[0;0], ct=ct, from=[l(2), l(3), 0], to=[l(4), l(5), 1]);
    end
    Info = scicos_simulate(scs_m, list(), "nw");
    v = VEXA_UNIT_OUT.values;
endfunction

// A source of the constant column c
function src = vexa_unit_const(c)
    src = CONST_m("define"); src.graphics.exprs = sci2exp(c); src.model.rpar = c; src.model.out = size(c, 1);
    src.model.out2 = 1;
endfunction

// Starts the toolbox's vexa-peer with the arguments args on a free port; returns the port.
function port = vexa_unit_peer(args)
    log = TMPDIR + "/vexa_peer.log";
    [out, status] = unix_g("LD_LIBRARY_PATH=''" + vexa_root + "/lib'' ''" + vexa_root + "/bin/vexa-peer'' " + args + ..
                           " --port 0 --connections 1 --timeout 60 --background --log ''" + log + "''");
    assert_checkequal(status, 0);
    port = [];
    for i = 1:50
        t = mgetl(log);
        k = grep(t, "listening on");
        if k <> [] then
            [from, to, match, digits] = regexp(t(k(1)), "/:([0-9]+) /");
            port = evstr(digits(1));
            break
        end
        sleep(100);
    end
    assert_checktrue(port <> []);
endfunction
