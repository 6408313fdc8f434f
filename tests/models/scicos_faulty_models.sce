// Models whose parameters disagree with their ports, built by script as a user might: each block
// is defined by its interfacing function and its model then edited. The simulation must run to
// its end with every faulty block's outputs left as the host set them (zeros); the runner checks
// the blocks' lines on standard output.
exec(getenv("VEXA_TEST_HELPERS"), -1);

nfail = 0;
try
    T = 0.01; nevents = 1200; nkeep = 20;
    scs_m = scicos_diagram(); scs_m.props.tf = nevents * T - T / 2;
    scs_m.objs(1) = vexa_block("SampleCLK", [string(T); "0"]);
    // block, its source (a constant of the size its input port has), its sink
    faulty = list( ..
        list("IIR_FILTER nsamp 1000 on 64-sample ports", vexa_edited("IIR_FILTER", [1; 1000; 2; 0], 64, 64), 64, "F1"), ..
        list("IIR_FILTER zero phase, nsamp 2^31-1", vexa_edited("IIR_FILTER", [1; 2147483647; 2; 1], 64, 64), 64, "F2"), ..
        list("IIR_FILTER output port 32 for nsamp 64", vexa_edited("IIR_FILTER", [1; 64; 2; 0], 64, 32), 64, "F3"), ..
        list("IIR_FILTER input port 32 for nsamp 64", vexa_edited("IIR_FILTER", [1; 64; 2; 0], 32, 64), 32, "F4"), ..
        list("SER2PAR framelen 1000 on 50-sample ports", vexa_edited("SER2PAR", [1; 1000], 1, 50), 1, "S1"), ..
        list("SER2PAR one parameter on 10-sample ports", vexa_edited("SER2PAR", 50, 10, 10), 10, "S2"), ..
        list("PAR2SER default frame on 10-sample ports", vexa_edited("PAR2SER", 50, 10, 1), 10, "P1"), ..
        list("PAR2SER framelen 1000 on 50-sample ports", vexa_edited("PAR2SER", [1; 1000], 50, 1), 50, "P2"));
    clocked = [];                          // blocks on the clock
    for k = 1:size(faulty)
        f = faulty(k);
        c = size(scs_m.objs) + 1;
        scs_m.objs(c) = vexa_block("CONST_m", sci2exp(ones(f(3), 1)));
        scs_m.objs(c + 1) = f(2);
        scs_m.objs(c + 2) = vexa_block("TOWS_c", [string(nkeep); f(4); "0"]);
        scs_m = vexa_link(scs_m, c, 1, c + 1, 1);
        scs_m = vexa_link(scs_m, c + 1, 1, c + 2, 1);
        clocked = [clocked, c + 1, c + 2];
    end
    // SOFT_RT without integer parameters: it must neither wait nor write.
    c = size(scs_m.objs) + 1;
    scs_m.objs(c) = vexa_edited("SOFT_RT", [], [], [1; 1; 1]);
    scs_m.objs(c + 1) = vexa_block("TOWS_c", [string(nkeep); "R"; "0"]);
    scs_m = vexa_link(scs_m, c, 1, c + 1, 1);
    scs_m = vexa_event_link(scs_m, 1, 1, [clocked, c, c + 1], 1);

    Info = scicos_simulate(scs_m, list(), "nw");
    nfail = vexa_check(nfail, %t, "the simulation ran to its end");
    clocked = [];                          // blocks on the clock
    for k = 1:size(faulty)
        f = faulty(k);
        execstr("v = " + f(4) + ".values;");
        nfail = vexa_check(nfail, size(v, 1) == nkeep & and(v == 0), f(1) + ": outputs untouched");
    end
    nfail = vexa_check(nfail, size(R.values, 1) == nkeep & and(R.values == 0), "SOFT_RT without parameters: outputs untouched");
catch
    mprintf("FAIL unexpected error: %s\n", strcat(lasterror(), " | "));
    nfail = nfail + 1;
end
vexa_finish(nfail);
