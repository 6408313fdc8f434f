// Headless Scicos: a diagram paced at 10 ms by NanoSleep for 1 s of simulated time, and the
// parameter checks of the SOFT_RT dialog.
exec(getenv("VEXA_TEST_HELPERS"), -1);
nfail = 0;

T = 0.01; N = 100;
try
    scs_m = scicos_diagram(); scs_m.props.tf = N*T - T/2;
    scs_m.objs(1) = vexa_block("SampleCLK", [string(T); "0"]);
    scs_m.objs(2) = vexa_block("SOFT_RT", ["0"; "2"; "1"; "10"]);   // NanoSleep, fixed period 10 ms
    scs_m.objs(3) = vexa_block("TOWS_c", [string(2*N); "RT_ELAPSED"; "1"]);
    scs_m.objs(4) = vexa_block("TOWS_c", [string(2*N); "RT_STEP"; "1"]);
    scs_m.objs(5) = vexa_block("TOWS_c", [string(2*N); "RT_SLACK"; "1"]);
    scs_m = vexa_event_link(scs_m, 1, 1, 2, 1);
    scs_m = vexa_link(scs_m, 2, 1, 3, 1);
    scs_m = vexa_link(scs_m, 2, 2, 4, 1);
    scs_m = vexa_link(scs_m, 2, 3, 5, 1);
    tic();
    Info = scicos_simulate(scs_m, list(), "nw");
    wall = toc();
catch
    mprintf("FAIL uncaught error: %s\n", strcat(lasterror(), " | "));
    nfail = nfail + 1;
end

if exists("RT_ELAPSED") & exists("RT_STEP") & exists("RT_SLACK") then
    E = RT_ELAPSED.values; S = RT_STEP.values; K = RT_SLACK.values;
    nfail = vexa_check(nfail, and(size(E) == [N 1]) & and(size(S) == [N 1]) & and(size(K) == [N 1]), ..
                       "one value per update on each port");
    nfail = vexa_check(nfail, and(diff(E) > 0), "elapsed time grows at every update");
    nfail = vexa_check(nfail, S(1) == E(1), "first step time equals the first elapsed time");
    nfail = vexa_check(nfail, abs(sum(S) - E($)) < 1e-9, "step times add up to the elapsed time");
    m = mean(S(2:$));
    nfail = vexa_check(nfail, m > 0.009 & m < 0.011, msprintf("mean step time about 10 ms (%.3f ms)", 1000*m));
    nfail = vexa_check(nfail, max(S(2:$)) < 0.1, msprintf("no step far off the period (max %.3f ms)", 1000*max(S(2:$))));
    // NanoSleep wakes 1 ms before each deadline, so the next slack can reach a period plus 1 ms
    nfail = vexa_check(nfail, and(K >= 0) & and(K <= 0.0111), ..
                       msprintf("slack between 0 and 11 ms (max %.3f ms)", 1000*max(K)));
    nfail = vexa_check(nfail, E($) > 0.95 & E($) < 1.3, msprintf("elapsed time after 100 updates about 1 s (%.3f s)", E($)));
    nfail = vexa_check(nfail, wall > 0.95 & wall < 3, msprintf("the run takes about 1 s of wall time (%.3f s)", wall));
    nfail = vexa_check(nfail, E($) <= wall, "elapsed time does not exceed the wall time of the run");
else
    nfail = vexa_check(nfail, %f, "the sinks received the block outputs");
end

// The 'set' job: ports and ipar follow the parameters; values outside the ranges are refused.
global VEXA_REJECTED;
[b, rejected] = vexa_set("SOFT_RT", ["1"; "0"; "0"; "20"]);
nfail = vexa_check(nfail, ~rejected & and(b.model.ipar == [1; 0; 0; 20]), "valid values give ipar = [prio; method; mode; period]");
nfail = vexa_check(nfail, and(b.model.out == [1; 1; 1]) & and(b.model.out2 == [1; 1; 1]) & b.model.in == [] & b.model.evtin == 1, ..
                   "three 1x1 outputs, no input, one event input");
nfail = vexa_check(nfail, b.model.sim(1) == "sci_soft_rt" & b.model.sim(2) == 4, "computational function sci_soft_rt, type 4");
[b, rejected] = vexa_set("SOFT_RT", ["0"; "-1"; "1"; "0"]);
nfail = vexa_check(nfail, ~rejected & and(b.model.ipar == [0; -1; 1; 0]), "No Waiting with period 0 accepted");
[b, rejected] = vexa_set("SOFT_RT", ["0"; "3"; "1"; "2147483"]);
nfail = vexa_check(nfail, ~rejected, "largest period accepted");

bad = list(["2"; "2"; "1"; "10"], ["0"; "4"; "1"; "10"], ["0"; "-2"; "1"; "10"], ["0"; "2"; "2"; "10"], ..
           ["0"; "2"; "1"; "-1"], ["0"; "2"; "1"; "2147484"], ["0"; "2"; "1"; "1.5"], ["0"; "1.5"; "1"; "10"]);
for i = 1:size(bad)
    [b, rejected] = vexa_set("SOFT_RT", bad(i));
    nfail = vexa_check(nfail, rejected, "refused: [" + strcat(bad(i), "; ") + "] (" + strcat(VEXA_REJECTED, " ") + ")");
end
[b, rejected] = vexa_set("SOFT_RT", ["0"; "4"; "1"; "10"]);
nfail = vexa_check(nfail, VEXA_REJECTED == "Wrong value for ''Wait method'' parameter: 4. Must be in the interval [-1, 3].", ..
                   "host-style wording of a refusal");

vexa_finish(nfail);
