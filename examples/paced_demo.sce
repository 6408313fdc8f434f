// Demo: a diagram paced against the wall clock by the soft real-time block. A SampleCLK at 10 ms
// drives SOFT_RT (NanoSleep, fixed 10 ms period) for 1 s of simulated time; TOWS_c sinks record its
// three outputs, and a short summary of the run is printed.
//
//   VEXA_TOOLBOX=<build>/toolbox/vexa VEXA_TEST_EXIT=<build>/tests/libvexa_test_exit.so \
//       scilab-cli -nb -quit -f examples/paced_demo.sce </dev/null
//
// VEXA_TOOLBOX is the built toolbox; VEXA_TEST_EXIT, when set, is the small library through whose
// test_exit the script ends (Scilab's own exit() can hang after a simulation).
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
scs_m = scicos_diagram(); scs_m.props.tf = N*T - T/2;   // N events: t = 0, T, ..., (N-1)T
clk = SampleCLK("define"); clk.graphics.exprs = [string(T); "0"];
rt = SOFT_RT("define"); rt.graphics.exprs = ["0"; "2"; "1"; "10"];   // no RT priority, NanoSleep, fixed period, 10 ms
scs_m.objs(1) = clk;
scs_m.objs(2) = rt;
names = ["RT_ELAPSED", "RT_STEP", "RT_SLACK"];
for k = 1:3                                     // blocks 3 to 5: one sink per output
    sink = TOWS_c("define"); sink.graphics.exprs = [string(2*N); names(k); "1"];
    scs_m.objs(2 + k) = sink;
end
for k = 1:3
    scs_m.objs($+1) = scicos_link(xx=[0;0], yy=[0;0], ct=[1,1], from=[2,k,0], to=[2+k,1,1]);
end
scs_m.objs($+1) = scicos_link(xx=[0;0], yy=[0;0], ct=[5,-1], from=[1,1,0], to=[2,1,1]);

try
    tic();
    Info = scicos_simulate(scs_m, list(), "nw");
    wall = toc();
catch
    mprintf("paced_demo: simulation failed: %s\n", strcat(lasterror(), " | "));
    paced_demo_end(1);
end

E = RT_ELAPSED.values; S = RT_STEP.values * 1000; K = RT_SLACK.values * 1000;
steps = S(2:$);   // the first step is measured from initialisation
mprintf("\nSoft real-time demo: period %g ms, NanoSleep, %g s of simulated time\n", 1000*T, N*T);
mprintf("  updates         %d\n", size(E, "*"));
mprintf("  step time (ms)  mean %7.3f   p99 %7.3f   max %7.3f\n", mean(steps), pct(steps, 99), max(steps));
mprintf("  slack (ms)      mean %7.3f   p99 %7.3f   max %7.3f\n", mean(K), pct(K, 99), max(K));
mprintf("  elapsed on the block''s clock %.3f s, wall time of the simulation %.3f s\n", E($), wall);
paced_demo_end(0);
