// Demo: a control loop paced against the wall clock. A SampleCLK at 10 ms drives, for 1 s of
// simulated time, SOFT_RT (NanoSleep, fixed 10 ms period), and a 2 Hz sine sent sample by sample
// to vexa-peer (gain 2) through SOCKET_EXCHANGE, whose answers pass an IIR_FILTER low-pass. TOWS_c
// sinks record the signals, and a short summary of the run is printed. vexa-peer must be
// listening on 127.0.0.1:2602 (scripts/demo.sh starts it).
//
//   VEXA_TOOLBOX=<build>/toolbox/vexa VEXA_TEST_EXIT=<build>/tests/libvexa_test_exit.so \
//       scilab-cli -nb -quit -f examples/paced_demo.sce </dev/null
//
// VEXA_TOOLBOX is the built toolbox; VEXA_TEST_EXIT, when set, is the small library through whose
// test_exit the script ends without waiting on Scilab's shutdown. With VEXA_DEMO_PNG
// set and a Scilab that has graphics (scilab -nw under a display), the script also draws the run
// into that PNG file: the signal sent, the answer and the filtered answer; step time and slack
// against the period.
loadXcosLibs(); loadScicos();
ilib_verbose(0);
if getenv("VEXA_TOOLBOX", "") == "" then
    mprintf("paced_demo: set VEXA_TOOLBOX to the built toolbox directory\n");
    exit(2);
end
exec(getenv("VEXA_TOOLBOX") + "/loader.sce", -1);

function paced_demo_end(status)
    lib_exit = getenv("VEXA_TEST_EXIT", "");
    if lib_exit <> "" then
        link(lib_exit, "test_exit", "c");
        call("test_exit", status, 1, "i");     // flushes stdio, then _exit
    end
    exit(status);
endfunction

function v = pct(x, p)                          // p-th percentile (nearest rank)
    x = gsort(x(:), "g", "i");
    v = x(max(1, ceil(p/100 * size(x, "*"))));
endfunction

T = 0.01; N = 100;
num = [0.1875, 0.375, 0.1875]; den = [0.25, -0.5, 1];   // low-pass, ascending powers of z
scs_m = scicos_diagram(); scs_m.props.tf = N*T - T/2;   // N events: t = 0, T, ..., (N-1)T
function scs_m = add_block(scs_m, name, exprs)
    execstr("blk = " + name + "(""define"");");
    blk.graphics.exprs = exprs;
    scs_m.objs($+1) = blk;
endfunction
scs_m = add_block(scs_m, "SampleCLK", [string(T); "0"]);                       // 1
scs_m = add_block(scs_m, "SOFT_RT", ["0"; "2"; "1"; "10"]);                   // 2: NanoSleep, fixed period, 10 ms
names = ["RT_ELAPSED", "RT_STEP", "RT_SLACK"];
for k = 1:3                                                                    // 3..5
    scs_m = add_block(scs_m, "TOWS_c", [string(2*N); names(k); "1"]);
end
scs_m = add_block(scs_m, "GENSIN_f", ["1"; string(2*%pi*2); "0"]);            // 6: 2 Hz sine
scs_m = add_block(scs_m, "SOCKET_EXCHANGE", "1");                              // 7: one sample per event to the peer
scs_m = add_block(scs_m, "IIR_FILTER", ["1"; "1"; "2"; sci2exp(num); sci2exp(den); "0"]); // 8
scs_m = add_block(scs_m, "TOWS_c", [string(2*N); "SENT"; "0"]);               // 9
scs_m = add_block(scs_m, "TOWS_c", [string(2*N); "ANSWERED"; "1"]);           // 10
scs_m = add_block(scs_m, "TOWS_c", [string(2*N); "FILTERED"; "1"]);           // 11
// from [block, port] to the [block, port] rows, one output to several inputs through split blocks
for k = 1:3
    scs_m = vexa_link_fanout(scs_m, [2, k], [2+k, 1], "data");
end
scs_m = vexa_link_fanout(scs_m, [6, 1], [7, 1; 9, 1], "data");
scs_m = vexa_link_fanout(scs_m, [7, 1], [8, 1; 10, 1], "data");
scs_m = vexa_link_fanout(scs_m, [8, 1], [11, 1], "data");
scs_m = vexa_link_fanout(scs_m, [1, 1], [2, 1; 7, 1; 8, 1; 9, 1], "event");

try
    tic();
    Info = scicos_simulate(scs_m, list(), "nw");
    wall = toc();
catch
    mprintf("paced_demo: simulation failed: %s\n", strcat(lasterror(), " | "));
    paced_demo_end(1);
end
if ~isdef("ANSWERED") then
    mprintf("paced_demo: the peer did not answer (is vexa-peer listening on 127.0.0.1:2602?)\n");
    paced_demo_end(1);
end

E = RT_ELAPSED.values; S = RT_STEP.values * 1000; K = RT_SLACK.values * 1000;
steps = S(2:$);   // the first step is measured from initialisation
u = SENT.values; y = ANSWERED.values; f = FILTERED.values;
gain_err = max(abs(y - 2*u));
filter_err = max(abs(f - filter(poly(num, "z", "c"), poly(den, "z", "c"), y')'));
mprintf("\nSoft real-time demo: period %g ms, NanoSleep, %g s of simulated time\n", 1000*T, N*T);
mprintf("  updates         %d\n", size(E, "*"));
mprintf("  step time (ms)  mean %7.3f   p99 %7.3f   max %7.3f\n", mean(steps), pct(steps, 99), max(steps));
mprintf("  slack (ms)      mean %7.3f   p99 %7.3f   max %7.3f\n", mean(K), pct(K, 99), max(K));
mprintf("  elapsed on the block''s clock %.3f s, wall time of the simulation %.3f s\n", E($), wall);
mprintf("  peer (gain 2)   %d samples exchanged, max |answer - 2 u| = %.3g\n", size(y, "*"), gain_err);
mprintf("  IIR low-pass    max |output - filter()| = %.3g\n", filter_err);
png = getenv("VEXA_DEMO_PNG", "");
if png <> "" then
    if or(getscilabmode() == ["NW"; "STD"]) then
        t = SENT.time; tk = RT_STEP.time;
        fig = scf(0); fig.figure_size = [1000, 720]; fig.background = color("white");
        subplot(2, 1, 1);
        plot(t, u, "b-", t, y, "r-", t, f, "g-");
        set(gce().children, "thickness", 2);
        legend(["sent to vexa-peer"; "answer (gain 2)"; "filtered answer (IIR low-pass)"], "in_lower_right");
        xtitle("Samples exchanged with vexa-peer", "simulated time (s)", "value");
        subplot(2, 1, 2);
        plot(tk(2:$), S(2:$), "b.-", tk, K, "m.-", [tk(1); tk($)], [1000*T; 1000*T], "k--");
        set(gce().children, "thickness", 2);
        gca().data_bounds(:, 2) = [0; 1.4 * 1000 * T];
        legend(["step time"; "slack"; "period"], "in_lower_right");
        xtitle(msprintf("SOFT_RT, NanoSleep: step time and slack against the %g ms period", 1000*T), ..
               "simulated time (s)", "ms");
        xs2png(fig, png);
        mprintf("  picture         %s\n", png);
    else
        mprintf("  no picture: this Scilab has no graphics (run it as scilab -nw under a display)\n");
    end
end
if gain_err <> 0 | filter_err > 1e-12 | size(E, "*") <> N then
    paced_demo_end(1);
end
paced_demo_end(0);
