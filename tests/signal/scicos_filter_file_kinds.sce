// IIR_FILTER models naming a filter description file that is not a small regular file (a FIFO
// that no one writes, a device, a directory, a sparse file past 1 MiB), built by script as a
// user might: the simulation must end, with those blocks' outputs left as the host set them
// (zeros), while a block beside them reads its regular file and filters.
exec(getenv("VEXA_TEST_HELPERS"), -1);

nfail = 0;
try
    dir = TMPDIR + "/vexa_file_kinds";
    mkdir(dir);
    good = dir + "/moving_average.flt";
    mputl(["NTAPS 2"; "COEFF 0.5 1"; "COEFF 0.5 0"], good);
    host("mkfifo " + dir + "/fifo; ln -s /dev/zero " + dir + "/zero; truncate -s 1048577 " + dir + "/sparse");
    mkdir(dir + "/directory");
    paths = ["fifo", "zero", "directory", "sparse"];
    nsamp = 4; T = 0.01; nevents = 5;
    scs_m = scicos_diagram(); scs_m.props.tf = nevents * T - T / 2;
    scs_m.objs(1) = vexa_block("SampleCLK", [string(T); "0"]);
    names = [paths, "good"];
    clocked = [];                                  // every block the clock drives
    for k = 1:size(names, "*")
        c = size(scs_m.objs) + 1;
        p = dir + "/" + names(k);
        if names(k) == "good" then p = good; end
        scs_m.objs(c) = vexa_block("CONST_m", sci2exp(ones(nsamp, 1)));
        scs_m.objs(c + 1) = vexa_filter_from_file(p, nsamp);
        scs_m.objs(c + 2) = vexa_block("TOWS_c", [string(nevents); "Y" + string(k); "0"]);
        scs_m = vexa_link(scs_m, c, 1, c + 1, 1);
        scs_m = vexa_link(scs_m, c + 1, 1, c + 2, 1);
        clocked = [clocked, c + 1, c + 2];
    end
    scs_m = vexa_event_link(scs_m, 1, 1, clocked, 1);
    Info = scicos_simulate(scs_m, list(), "nw");
    nfail = vexa_check(nfail, %t, "the simulation ran to its end");
    for k = 1:size(paths, "*")
        execstr("v = Y" + string(k) + ".values;");
        nfail = vexa_check(nfail, size(v, 1) == nevents & and(v == 0), paths(k) + ": outputs untouched");
    end
    execstr("v = Y" + string(size(names, "*")) + ".values;");
    nfail = vexa_check(nfail, and(v(1, :) == [0.5 1 1 1]) & and(v(2:$, :) == 1), ..
                       "the regular file beside them: its moving average");
catch
    mprintf("FAIL unexpected error: %s\n", strcat(lasterror(), " | "));
    nfail = nfail + 1;
end
vexa_finish(nfail);
