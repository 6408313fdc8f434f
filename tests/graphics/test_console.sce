// In the desktop Scilab, whose console is a window, the blocks' lines reach the console through
// the toolbox's simulation hooks, as xcos_simulate (what Xcos's Start calls) runs them: a refused
// model, a failed connection and missed deadlines, each kind of line once with its count. A user's
// own hook still runs; a simulation that stops on an error at its start shows its lines once the
// interpreter is free again. The console is read back through diary(), which records it.
exec(getenv("VEXA_GRAPHICS_HELPERS"), -1);
nfail = 0;
global VEXA_USER_HOOK VEXA_SHOWN;
VEXA_USER_HOOK = 0; VEXA_SHOWN = [];
function ok = user_pre_hook(scs_m, needcompile)
    global VEXA_USER_HOOK;
    VEXA_USER_HOOK = VEXA_USER_HOOK + 1;
    ok = %t;
endfunction
// the host's error windows are modal: recorded here instead
funcprot(0);
function num = messagebox(msg, varargin)
    global VEXA_SHOWN; VEXA_SHOWN = [VEXA_SHOWN; strcat(msg, " ")]; num = 1;
endfunction
function message(txt, varargin)
    global VEXA_SHOWN; VEXA_SHOWN = [VEXA_SHOWN; strcat(txt, " ")];
endfunction
funcprot(1);
function scs_m = with_link(scs_m, kind, b1, op, b2, ip)
    ct = [1, 1]; if kind == "event" then ct = [5, -1]; end
    scs_m.objs($+1) = scicos_link(xx=[0;0], yy=[0;0], ct=ct, from=[b1,op,0], to=[b2,ip,1]);
endfunction
function blk = clock(period)
    blk = SampleCLK("define"); blk.graphics.exprs = [string(period); "0"];
    blk.model.rpar = [period; 0];
endfunction
function [x, y, typ] = SCRIPTED_SER2PAR(job, arg1, arg2)
    x = arg1; y = []; typ = [];
endfunction
function n = hook_names(l)                      // the names in a hook list
    n = [];
    for f = l
        if type(f) == 10 then n = [n; f]; else n = [n; typeof(f)]; end
    end
endfunction
function t = console_text(f)
    t = [];
    if isfile(f) then t = mgetl(f); end
endfunction
function ok = has(t, pattern)                   // a console line matching the regular expression
    ok = t <> [] & grep(t, pattern, "r") <> [];
endfunction

try
    nfail = vexa_check(nfail, getscilabmode() == "STD", "the desktop Scilab runs (mode " + getscilabmode() + ")");
    pre_xcos_simulate = user_pre_hook;
    exec(vexa_toolbox + "/loader.sce", -1);
    nfail = vexa_check(nfail, type(pre_xcos_simulate) == 15 & type(post_xcos_simulate) == 15, ..
                       "the hooks are lists: " + strcat(hook_names(pre_xcos_simulate), " "));
    exec(vexa_toolbox + "/loader.sce", -1);    // loaded twice (warned), still listed once
    execstr(vexa_console_hooks("add"));
    nfail = vexa_check(nfail, size(pre_xcos_simulate) == 2 & size(post_xcos_simulate) == 1, ..
                       msprintf("our hooks are listed once beside the user''s (%d pre, %d post)", ..
                                size(pre_xcos_simulate), size(post_xcos_simulate)));

    // a refused model, a failed connection and missed deadlines, in one diagram: SOFT_RT with a
    // 30 ms period holds every update, so the 10 ms one misses each deadline
    scs_m = scicos_diagram(); scs_m.props.tf = 0.2;
    scs_m.objs(1) = clock(0.01);
    // (a model the dialog cannot give, built by script: its interfacing function keeps it as it is
    // when the host evaluates the diagram's parameters again)
    sp = SER2PAR("define"); sp.model.out = 50; sp.model.ipar = [1; 1000]; sp.gui = "SCRIPTED_SER2PAR";
    scs_m.objs(2) = sp;
    sx = SOCKET_EXCHANGE("define"); sx.graphics.exprs = ["1"; "127.0.0.1"; "1"];
    scs_m.objs(3) = sx;
    slow = SOFT_RT("define"); slow.graphics.exprs = ["0"; "2"; "1"; "30"]; slow.model.ipar = [0; 2; 1; 30];
    fast = SOFT_RT("define"); fast.graphics.exprs = ["0"; "2"; "1"; "10"]; fast.model.ipar = [0; 2; 1; 10];
    scs_m.objs(4) = slow; scs_m.objs(5) = fast;
    scs_m.objs(6) = CONST_m("define");
    scs_m.objs(7) = CLKSPLIT_f("define"); scs_m.objs(8) = CLKSPLIT_f("define"); scs_m.objs(9) = CLKSPLIT_f("define");
    scs_m.objs(10) = SPLIT_f("define");           // CONST feeds SER2PAR and SOCKET_EXCHANGE
    scs_m = with_link(scs_m, "event", 1, 1, 7, 1);
    scs_m = with_link(scs_m, "event", 7, 1, 2, 1); scs_m = with_link(scs_m, "event", 7, 2, 8, 1);
    scs_m = with_link(scs_m, "event", 8, 1, 3, 1); scs_m = with_link(scs_m, "event", 8, 2, 9, 1);
    scs_m = with_link(scs_m, "event", 9, 1, 4, 1); scs_m = with_link(scs_m, "event", 9, 2, 5, 1);
    scs_m = with_link(scs_m, "data", 6, 1, 10, 1);
    scs_m = with_link(scs_m, "data", 10, 1, 2, 1); scs_m = with_link(scs_m, "data", 10, 2, 3, 1);

    diary_file = TMPDIR + "/console.txt";
    id = diary(diary_file);
    xcos_simulate(scs_m, 4);
    diary(id, "close");
    t = console_text(diary_file);
    vexa_say("console: " + strcat(t, " | "));
    nfail = vexa_check(nfail, VEXA_USER_HOOK == 1, "the user''s own pre-simulation hook ran");
    nfail = vexa_check(nfail, has(t, "/^ser2par: framelen = 1000 needs output ports of 1000 samples, port 1 has 50; outputs left untouched$/"), ..
                       "the refused model is in the console");
    nfail = vexa_check(nfail, has(t, "/^socket: cannot connect to 127\.0\.0\.1 port 1: Connection refused$/"), ..
                       "the failed connection is in the console");
    nfail = vexa_check(nfail, has(t, "/^Failed at [0-9.]+ by [0-9]+ us \([0-9]+ times, the first at [0-9]+\.[0-9]{3} s\)$/"), ..
                       "the missed deadlines are in the console, once with their count");
    nfail = vexa_check(nfail, size(grep(t, "Failed at"), "*") == 1, "one line for all the missed deadlines");
    nfail = vexa_check(nfail, has(t, "/^Use NanoSleep \(2 times, the first at/"), "the wait method of both SOFT_RTs is in the console, once");
    active = call("vexa_console_active", "out", [1, 1], 1, "i");
    nfail = vexa_check(nfail, active == 0, "the capture ended with the simulation");

    // An error at the start (a host block refuses to initialise) returns before the post hooks:
    // the lines come once the script has ended, from the command queued behind the simulation.
    bad = scicos_diagram(); bad.props.tf = 0.05;
    bad.objs(1) = clock(0.01);
    bad.objs(2) = sx;
    bad.objs(3) = FROMWS_c("define");              // reads a variable that does not exist
    bad.objs(3).graphics.exprs(1) = "vexa_no_such_variable";
    bad.objs(3).model.ipar = [length("vexa_no_such_variable"); ascii("vexa_no_such_variable")'; 1; 1; 0];
    bad.objs(3).model.out = 1; bad.objs(3).model.out2 = 1;
    bad.objs(4) = CLKSPLIT_f("define");
    bad.objs(5) = TOWS_c("define"); bad.objs(5).graphics.exprs = ["100"; "VEXA_BAD"; "0"];
    bad = with_link(bad, "event", 1, 1, 4, 1);
    bad = with_link(bad, "event", 4, 1, 2, 1); bad = with_link(bad, "event", 4, 2, 5, 1);
    bad = with_link(bad, "data", 3, 1, 2, 1); bad = with_link(bad, "data", 2, 1, 5, 1);
    diary_file2 = TMPDIR + "/console2.txt";
    diary2 = diary(diary_file2);
    xcos_simulate(bad, 4);
    vexa_say("shown by the host: " + strcat([VEXA_SHOWN; ""], " | "));
    active = call("vexa_console_active", "out", [1, 1], 1, "i");
    nfail = vexa_check(nfail, active == 1, "a simulation stopped at its start leaves the capture running");
catch
    nfail = vexa_check(nfail, %f, "unexpected error: " + strcat(lasterror(), " | "));
end
global VEXA_NFAIL; VEXA_NFAIL = nfail;
// behind the queued command of the simulation's hook
jimport org.scilab.modules.action_binding.InterpreterManagement;
InterpreterManagement.putCommandInScilabQueue("exec(""" + strsubst(get_absolute_file_path("test_console.sce"), "\", "/") + "test_console_later.sce"", -1);");
