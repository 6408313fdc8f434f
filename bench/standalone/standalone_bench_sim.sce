// One scilab-cli side of the standalone benchmark: simulates the diagram in $VEXA_BENCH_DIAGRAM
// (the paced-loop demo, whose superblock's output 2 is [step time; slack]) and writes to
// $VEXA_BENCH_RESULT: the first update's time since SOFT_RT started, the CPU per step and every
// step time of a run of $VEXA_BENCH_STEPS steps. Just before the first simulation it writes the
// file $VEXA_BENCH_MARK, whose modification time marks when the simulation was asked for.
exec(getenv("VEXA_TOOLBOX") + "/loader.sce", -1);
loadXcosLibs(); loadScicos();
load(getenv("VEXA_BENCH_DIAGRAM"));
n = evstr(getenv("VEXA_BENCH_STEPS"));
T = evstr(scs_m.objs(2).graphics.exprs(1));
// CPU time (user + system, s) of every thread of this process
function s = cpu_now()
    s = 0;
    task = "/proc/" + string(getpid()) + "/task/";
    for t = listfiles(task)'
        f = task + t + "/schedstat";
        if isfile(f) then
            s = s + strtod(strsplit(mgetl(f), " ")(1)) / 1e9;
        end
    end
endfunction
try
    mputl("start", getenv("VEXA_BENCH_MARK"));
    // exactly k updates: tf = k T - T/2. The process's first simulation gives the start to the
    // first update; the recorders (TOWS_c) write to this level of the workspace.
    scs_m.props.tf = T / 2;
    Info = scicos_simulate(scs_m, list(), "nw"); first = VEXA_SA_OUT2.values(1, 1);
    c0 = cpu_now(); Info = scicos_simulate(scs_m, list(), "nw"); c1 = cpu_now();
    scs_m.props.tf = n * T - T / 2;
    Info = scicos_simulate(scs_m, list(), "nw"); c2 = cpu_now();
    steps = VEXA_SA_OUT2.values(:, 1);
    // a one-update run's CPU (compilation, start, end) taken off the long run's
    per_step = ((c2 - c1) - (c1 - c0)) / (n - 1);
    mputl(msprintf("%.9g\n", [first; per_step; steps(2:$)]), getenv("VEXA_BENCH_RESULT"));
catch
    mprintf("%s\n", strcat(lasterror(), " "));
    exit(1);
end
exit(0);
