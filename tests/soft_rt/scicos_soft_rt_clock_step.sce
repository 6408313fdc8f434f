// Headless Scicos with a fake wall clock preloaded into scilab-cli: a Scilab block steps the wall
// clock at the 60th of 100 updates paced at 10 ms. SOFT_RT says so once, counts it once and paces
// on; the run takes its 1 s on the monotonic clock. (The simulator's own event scheduling reads
// the wall clock as well, and holds the whole simulation while the clock lies before the moment
// the run started; the step back stays short of that.)
exec(getenv("VEXA_TEST_HELPERS"), -1);
nfail = 0;
link(getenv("VEXA_FAKE_WALL_CLOCK"), ["fake_wall_step", "fake_monotonic", "fake_stdout_to", "fake_stdout_back"], "c");

T = 0.01; N = 100; K = 60;

// The block also notes the monotonic time of its first and last updates.
global VEXA_STEP_CALLS VEXA_STEP_BY VEXA_STEP_AT VEXA_STEP_SPAN;
function block = vexa_step(block, flag)
    global VEXA_STEP_CALLS VEXA_STEP_BY VEXA_STEP_AT VEXA_STEP_SPAN;
    if flag == 1 then
        VEXA_STEP_CALLS = VEXA_STEP_CALLS + 1;
        VEXA_STEP_SPAN(min(VEXA_STEP_CALLS, 2)) = call("fake_monotonic", "out", [1,1], 1, "d");
        if VEXA_STEP_CALLS == VEXA_STEP_AT then call("fake_wall_step", VEXA_STEP_BY, 1, "d"); end
    end
endfunction
function [x, y, typ] = VEXA_STEP(job, arg1, arg2)     // its interfacing function
    x = []; y = []; typ = [];
    select job
    case "set" then
        x = arg1;
    case "define" then
        model = scicos_model(sim=list("vexa_step", 5), evtin=1, blocktype="d", dep_ut=[%f %f]);
        x = standard_define([2 2], model, [], []);
    end
endfunction

// SOFT_RT (dialog values exprs, with the count output) under a 10 ms clock for N updates, the wall
// clock stepped by `by` seconds at update K; its outputs land in RT_1 .. RT_4, what it printed in
// `printed`, the monotonic time from the first update to the last in `took`.
function [ok, printed, took] = vexa_stepped_run(exprs, by)
    global VEXA_STEP_CALLS VEXA_STEP_BY VEXA_STEP_AT VEXA_STEP_SPAN;
    VEXA_STEP_CALLS = 0; VEXA_STEP_BY = by; VEXA_STEP_AT = K; VEXA_STEP_SPAN = [0 0];
    ok = %t; printed = []; took = 0;
    out = TMPDIR + "/soft_rt_clock_step.txt";
    try
        scs_m = scicos_diagram(); scs_m.props.tf = N*T - T/2;
        scs_m.objs(1) = vexa_block("SampleCLK", [string(T); "0"]);
        scs_m.objs(2) = vexa_set("SOFT_RT", exprs);
        for k = 1:4
            scs_m.objs($+1) = vexa_block("TOWS_c", [string(2*N); "RT_" + string(k); "1"]);
            scs_m = vexa_link(scs_m, 2, k, size(scs_m.objs), 1);
        end
        scs_m.objs($+1) = VEXA_STEP("define");
        scs_m = vexa_event_link(scs_m, 1, 1, [2, size(scs_m.objs)], 1);
        call("fake_stdout_to", out, 1, "c");
        Info = scicos_simulate(scs_m, list(), "nw");
        call("fake_stdout_back");
        took = VEXA_STEP_SPAN(2) - VEXA_STEP_SPAN(1);
        printed = mgetl(out);
    catch
        call("fake_stdout_back");
        mprintf("FAIL uncaught error: %s\n", strcat(lasterror(), " | "));
        ok = %f;
    end
    call("fake_wall_step", -VEXA_STEP_BY, 1, "d");   // the wall clock as it was, for what follows
    if ok then [RT_1, RT_2, RT_3, RT_4] = resume(RT_1, RT_2, RT_3, RT_4); end
endfunction

// back 0.5 s with NanoSleep catching up; ahead 30 min with Select skipping missed deadlines
cases = list(list(["0"; "2"; "1"; "10"; "0"; "0"; "1"], -0.5, "NanoSleep, catch up"), ..
             list(["0"; "1"; "1"; "10"; "0"; "1"; "1"], 1800, "Select, skip"));
for i = 1:size(cases)
    c = cases(i); exprs = c(1); by = c(2); name = c(3);
    [ok, printed, took] = vexa_stepped_run(exprs, by);
    nfail = vexa_check(nfail, ok, name + ": the diagram runs");
    if ok then
        for line = printed' mprintf("  | %s\n", line); end
        want = msprintf("soft_rt: the wall clock stepped by %+.3f s; pacing restarts from now", by);
        nfail = vexa_check(nfail, sum(printed == want) == 1 & size(grep(printed, "stepped"), "*") == 1, ..
                           name + ": one line says """ + want + """");
        nfail = vexa_check(nfail, grep(printed, "Zeitueberlauf") == [], name + ": no time-overflow message");
        C = RT_4.values; S = RT_2.values;
        late = size(grep(printed, "Failed at"), "*");
        nfail = vexa_check(nfail, size(C, "*") == N & C($) == 1 + late, ..
                           msprintf("%s: the count is the step and the late updates (%d, %d late)", name, C($), late));
        nfail = vexa_check(nfail, C(K - 1) == 0 | late > 0, name + ": nothing counted before the step");
        nfail = vexa_check(nfail, took > 0.9*(N-1)*T & took < (N-1)*T + 0.25, ..
                           msprintf("%s: %d periods from the first update to the last on the monotonic clock (%.3f s)", name, N-1, took));
        off = find(abs(S(2:$) - T) > 0.005);
        nfail = vexa_check(nfail, size(off, "*") <= 3, ..
                           msprintf("%s: every step time but the step''s own about a period (%d off)", name, size(off, "*")));
    end
end

vexa_finish(nfail);
