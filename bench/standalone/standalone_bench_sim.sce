// One scilab-cli side of the standalone benchmark: simulates the diagram in $VEXA_BENCH_DIAGRAM
// (the paced-loop demo, whose superblock's output 2 is [step time; slack]) and writes to
// $VEXA_BENCH_RESULT: the first update's time since SOFT_RT started, the CPU per step of the
// simulation run alone and every step time of a run of $VEXA_BENCH_STEPS steps. Just before the
// first simulation it writes the file $VEXA_BENCH_MARK, whose modification time marks when the
// simulation was asked for.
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
    // The process's first simulation, of one update (tf = T/2), gives the start to the first
    // update; the recorders (TOWS_c) write to this level of the workspace.
    scs_m.props.tf = T / 2;
    Info = scicos_simulate(scs_m, list(), "nw"); first = VEXA_SA_OUT2.values(1, 1);
    // The paced loop alone: n updates of the diagram compiled above, its start and end outside
    // the CPU reading (compiling anew costs a varying 0.2 to 0.3 s, more than the n updates).
    [%tcur, %cpr, alreadyran, needstart, needcompile, %state0] = Info(:);
    tol = scs_m.props.tol;
    tf = n * T - T / 2;
    [state, t] = scicosim(%state0, 0, tf, %cpr.sim, "start", tol);
    c0 = cpu_now();
    [state, t] = scicosim(state, 0, tf, %cpr.sim, "run", tol);
    c1 = cpu_now();
    [state, t] = scicosim(state, tf, tf, %cpr.sim, "finish", tol);
    steps = VEXA_SA_OUT2_val(:, 1);     // the recorder's values, left by its end
    if size(steps, "*") <> n then
        error(msprintf("%d steps recorded, not %d", size(steps, "*"), n));
    end
    mputl(msprintf("%.9g\n", [first; (c1 - c0) / n; steps(2:$)]), getenv("VEXA_BENCH_RESULT"));
catch
    mprintf("%s\n", strcat(lasterror(), " "));
    exit(1);
end
exit(0);
