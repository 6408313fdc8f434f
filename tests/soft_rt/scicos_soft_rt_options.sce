// Headless Scicos: the spin margin, the missed-deadline policies with their count output across a
// half-second stall, two blocks at real-time priority that leave the thread as they found it, and
// the new fields of the SOFT_RT dialog.
exec(getenv("VEXA_TEST_HELPERS"), -1);
nfail = 0;
probe = getenv("VEXA_BUILD_DIR") + "/tests/soft_rt/libvexa_sched_probe.so";
link(probe, ["sched_probe", "sched_probe_rt_allowed"], "c");

T = 0.01; N = 100;

// A Scilab block that holds up the simulation for 0.5 s at its fifth update, as a slow scope
// window does.
global VEXA_STALL_CALLS;
function block = vexa_stall(block, flag)
    global VEXA_STALL_CALLS;
    if flag == 1 then
        VEXA_STALL_CALLS = VEXA_STALL_CALLS + 1;
        if VEXA_STALL_CALLS == 5 then sleep(500); end
    end
endfunction
function [x, y, typ] = VEXA_STALL(job, arg1, arg2)     // its interfacing function
    x = []; y = []; typ = [];
    select job
    case "set" then
        x = arg1;
    case "define" then
        model = scicos_model(sim=list("vexa_stall", 5), evtin=1, blocktype="d", dep_ut=[%f %f]);
        x = standard_define([2 2], model, [], []);
    end
endfunction

// One SOFT_RT block (dialog values exprs) under a 10 ms clock for N updates, optionally with the
// stall block and a second SOFT_RT block; its outputs land in RT_1 .. RT_4.
function [ok, wall] = vexa_run(exprs, with_stall, second)
    global VEXA_STALL_CALLS; VEXA_STALL_CALLS = 0;
    ok = %t; wall = 0;
    try
        scs_m = scicos_diagram(); scs_m.props.tf = N*T - T/2;
        scs_m.objs(1) = vexa_block("SampleCLK", [string(T); "0"]);
        b = vexa_set("SOFT_RT", exprs);
        scs_m.objs(2) = b;
        clocked = 2;
        nout = size(b.model.out, "*");
        for k = 1:nout
            scs_m.objs($+1) = vexa_block("TOWS_c", [string(2*N); "RT_" + string(k); "1"]);
            scs_m = vexa_link(scs_m, 2, k, size(scs_m.objs), 1);
        end
        if with_stall then
            scs_m.objs($+1) = VEXA_STALL("define");
            clocked = [clocked, size(scs_m.objs)];
        end
        if second <> [] then
            scs_m.objs($+1) = vexa_set("SOFT_RT", second);
            clocked = [clocked, size(scs_m.objs)];
        end
        scs_m = vexa_event_link(scs_m, 1, 1, clocked, 1);
        tic();
        Info = scicos_simulate(scs_m, list(), "nw");
        wall = toc();
    catch
        mprintf("FAIL uncaught error: %s\n", strcat(lasterror(), " | "));
        ok = %f;
    end
    if ok then [RT_1, RT_2, RT_3] = resume(RT_1, RT_2, RT_3); end
    if ok & exists("RT_4") then RT_4 = resume(RT_4); end
endfunction

// NanoSleep wakes 1 ms before each deadline by itself; with a margin it spins until the deadline,
// so no update ends before its deadline: elapsed time k is at least k periods.
[ok, wall] = vexa_run(["0"; "2"; "1"; "10"; "300"; "0"; "0"], %f, []);
nfail = vexa_check(nfail, ok, "diagram with a 300 us margin runs");
if ok then
    E = RT_1.values; K = RT_3.values;
    early = E - (1:N)' * T;
    nfail = vexa_check(nfail, and(size(E) == [N 1]), "one value per update");
    nfail = vexa_check(nfail, min(early) > -1e-9, msprintf("no update ends before its deadline (earliest %.1f us)", 1e6*min(early)));
    nfail = vexa_check(nfail, median(early) < 0.001, msprintf("median end within 1 ms after the deadline (%.1f us)", 1e6*median(early)));
    nfail = vexa_check(nfail, and(K >= 0) & and(K <= 0.0101), "slack keeps its meaning: the time left when the wait began");
end

// A block saved with its four parameters alone: NanoSleep wakes 1 ms before each deadline, as ever.
[ok, wall] = vexa_run(["0"; "2"; "1"; "10"], %f, []);
nfail = vexa_check(nfail, ok, "diagram with a four-parameter block runs");
if ok then
    early = RT_1.values - (1:N)' * T;
    nfail = vexa_check(nfail, median(early) < -0.0003 & median(early) > -0.0011, ..
                       msprintf("four parameters: updates end about 1 ms before the deadline (median %.1f us)", 1e6*median(early)));
end

// A 0.5 s stall: catching up makes every passed deadline a late update, back to back; skipping
// makes one, and the count output says how many.
for policy = 0:1
    clear RT_4;
    [ok, wall] = vexa_run(["0"; "1"; "1"; "10"; "0"; string(policy); "1"], %t, []);
    nfail = vexa_check(nfail, ok & exists("RT_4"), msprintf("policy %d: diagram with a stall and the count output runs", policy));
    if ok & exists("RT_4") then
        C = RT_4.values; S = RT_2.values;
        nfail = vexa_check(nfail, and(diff(C) >= 0) & C(1) == 0, msprintf("policy %d: the count starts at 0 and never falls", policy));
        if policy == 0 then
            nfail = vexa_check(nfail, C($) >= 45 & C($) <= 55, msprintf("catch up: about 50 late updates (%d)", C($)));
            nfail = vexa_check(nfail, sum(S < 0.002) >= 40, msprintf("catch up: late updates run back to back (%d short steps)", sum(S < 0.002)));
        else
            nfail = vexa_check(nfail, C($) == 1, msprintf("skip: one late update (%d)", C($)));
            nfail = vexa_check(nfail, sum(S < 0.002) <= 2, msprintf("skip: no burst (%d short steps)", sum(S < 0.002)));
            nfail = vexa_check(nfail, wall > 1.4, msprintf("skip: the stall costs wall time instead of updates (%.2f s)", wall));
        end
    end
end

// Two blocks at real-time priority give the thread back exactly the scheduling they found.
allowed = call("sched_probe_rt_allowed", "out", [1,1], 1, "d");
if allowed == 0 then
    mprintf("SKIP two blocks at real-time priority: this process may not take SCHED_RR (needs root or CAP_SYS_NICE)\n");
else
    [pol0, pri0] = call("sched_probe", "out", [1,1], 1, "d", [1,1], 2, "d");
        // the second one does not wait, so the two do not make each other late
    [ok, wall] = vexa_run(["1"; "1"; "1"; "10"], %f, ["1"; "-1"; "1"; "20"]);
    [pol1, pri1] = call("sched_probe", "out", [1,1], 1, "d", [1,1], 2, "d");
    nfail = vexa_check(nfail, ok, "diagram with two blocks at real-time priority runs");
    nfail = vexa_check(nfail, pol1 == pol0 & pri1 == pri0, ..
                       msprintf("scheduling as found: policy %d priority %d (was %d, %d)", pol1, pri1, pol0, pri0));
end

// The 'set' job with the new fields: ports and ipar follow them; out-of-range values are refused.
global VEXA_REJECTED;
[b, rejected] = vexa_set("SOFT_RT", ["1"; "1"; "1"; "10"; "200"; "1"; "1"]);
nfail = vexa_check(nfail, ~rejected & and(b.model.ipar == [1; 1; 1; 10; 200; 1]), "margin and policy follow the four parameters in ipar");
nfail = vexa_check(nfail, and(b.model.out == [1; 1; 1; 1]) & and(b.model.out2 == [1; 1; 1; 1]), "the count asks for a fourth 1x1 output");
[b, rejected] = vexa_set("SOFT_RT", ["0"; "2"; "1"; "10"; "0"; "0"; "1"]);
nfail = vexa_check(nfail, ~rejected & and(b.model.ipar == [0; 2; 1; 10]) & size(b.model.out, "*") == 4, ..
                   "no margin, catch up: four parameters, and the count output");
[b, rejected] = vexa_set("SOFT_RT", ["0"; "2"; "1"; "10"]);
nfail = vexa_check(nfail, ~rejected & and(b.graphics.exprs == ["0"; "2"; "1"; "10"; "0"; "0"; "0"]) & ..
                   and(b.model.ipar == [0; 2; 1; 10]) & size(b.model.out, "*") == 3, ..
                   "a block saved with four values opens with margin 0, catch up, no count");
[b, rejected] = vexa_set("SOFT_RT", ["0"; "1"; "1"; "1"; "1000"; "0"; "0"]);
nfail = vexa_check(nfail, ~rejected, "a margin of the whole period accepted");
d = SOFT_RT("define");
nfail = vexa_check(nfail, size(d.graphics.exprs, "*") == 7 & and(d.model.ipar == [0; 2; 1; 10; 200; 0]) & size(d.model.out, "*") == 3, ..
                   "a block from the palette spins 200 us, catches up, has three outputs");
bad = list(["0"; "1"; "1"; "10"; "-1"; "0"; "0"], ["0"; "1"; "1"; "10"; "10001"; "0"; "0"], ..
           ["0"; "1"; "1"; "2000"; "1000001"; "0"; "0"], ["0"; "1"; "1"; "10"; "1.5"; "0"; "0"], ..
           ["0"; "1"; "1"; "10"; "0"; "2"; "0"], ["0"; "1"; "1"; "10"; "0"; "-1"; "0"], ["0"; "1"; "1"; "10"; "0"; "0"; "2"]);
for i = 1:size(bad)
    [b, rejected] = vexa_set("SOFT_RT", bad(i));
    nfail = vexa_check(nfail, rejected, "refused: [" + strcat(bad(i), "; ") + "] (" + strcat(VEXA_REJECTED, " ") + ")");
end
[b, rejected] = vexa_set("SOFT_RT", ["0"; "1"; "1"; "10"; "10001"; "0"; "0"]);
nfail = vexa_check(nfail, VEXA_REJECTED == "Wrong value for ''Spin margin'' parameter: 10001. Must be in the interval [0, 10000].", ..
                   "host-style wording of a refusal");

vexa_finish(nfail);
