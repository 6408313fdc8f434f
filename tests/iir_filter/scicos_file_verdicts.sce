// The IIR filter block and its dialog judge a filter description file alike: every file of the
// reader's fuzz corpus, as it stands and as the file the fuzzer reads (without its first byte,
// which sets the record's ntaps on entry), and a few written here, is accepted by the dialog exactly when the block
// built on it filters (its output no longer the zeros the host set), and then the block filters
// through the taps and the gain the dialog shows.
exec(getenv("VEXA_TEST_HELPERS"), -1);

// The dialog's own reading of a file, for the taps it shows.
exec(getenv("VEXA_TOOLBOX") + "/macros/IIR_FILTER.sci", -1);

nfail = 0;
try
    corpus = fullpath(get_absolute_file_path("scicos_file_verdicts.sce") + "/fuzz/corpus");
    files = gsort(listfiles(corpus + "/*"), "lr", "i");
    nfail = vexa_check(nfail, size(files, "*") >= 10, "the corpus: " + string(size(files, "*")) + " files");
    dir = TMPDIR + "/vexa_verdicts";
    mkdir(dir);
    for k = 1:size(files, "*")
        fd = mopen(files(k), "rb"); bytes = mget(fileinfo(files(k))(1), "uc", fd); mclose(fd);
        [p, n, e] = fileparts(files(k));
        fd = mopen(dir + "/" + n + e + ".body", "wb"); mput(bytes(2:$), "uc", fd); mclose(fd);
        files($ + 1) = dir + "/" + n + e + ".body";
    end
    // Values the reader keeps although they make odd filters: its verdict stands for both.
    written = ["nan_gain", "NTAPS 2|GAIN nan|COEFF 1 1|COEFF 1 -0.5"; ..
               "fraction_fs", "FS -0.5|NTAPS 1|COEFF 2 1"; ..
               "negative_fs", "FS -1|NTAPS 1|COEFF 2 1"; ..
               "unknown_norm", "NTAPS 1|NORM ac|COEFF 2 1"; ..
               "ntaps_after_coeff", "NTAPS 3|COEFF 1 1|COEFF 1 0.5|COEFF 1 0.2|NTAPS 2"; ..
               "ntaps_grown", "NTAPS 1|COEFF 1 1|NTAPS 3|COEFF 1 0.5"];
    for k = 1:size(written, 1)
        mputl(strsplit(written(k, 2), "|"), dir + "/" + written(k, 1));
        files($ + 1) = dir + "/" + written(k, 1);
    end

    nsamp = 4; T = 0.01; nevents = 3;
    scs_m = scicos_diagram(); scs_m.props.tf = nevents * T - T / 2;
    scs_m.objs(1) = vexa_block("SampleCLK", [string(T); "0"]);
    x = [1; -2; 3; 0.5];
    clocked = [];
    for k = 1:size(files, "*")
        c = size(scs_m.objs) + 1;
        scs_m.objs(c) = vexa_block("CONST_m", sci2exp(x));
        scs_m.objs(c + 1) = vexa_filter_from_file(files(k), nsamp);
        scs_m.objs(c + 2) = vexa_block("TOWS_c", [string(nevents); "Y" + string(k); "0"]);
        scs_m = vexa_link(scs_m, c, 1, c + 1, 1);
        scs_m = vexa_link(scs_m, c + 1, 1, c + 2, 1);
        clocked = [clocked, c + 1, c + 2];
    end
    scs_m = vexa_event_link(scs_m, 1, 1, clocked, 1);
    Info = scicos_simulate(scs_m, list(), "nw");
    input = repmat(x', 1, nevents);

    accepted = 0;
    for k = 1:size(files, "*")
        [b, rejected] = vexa_set("IIR_FILTER", ["1"; string(nsamp); "1"; "1"; "0"; "0"; files(k)]);
        execstr("v = Y" + string(k) + ".values;");
        v = matrix(v', 1, -1);
        filtered = or(v <> 0 | isnan(v));
        [p, n, e] = fileparts(files(k)); name = n + e;
        global VEXA_REJECTED;
        ok = filtered == ~rejected;
        if ok & ~rejected then
            // the block's samples are the filter that the dialog read, applied to the input
            [ok, why, nz, dz] = iir_filter_read_file(files(k));
            want = filter(nz($:-1:1), dz($:-1:1), input);    // b and a, in powers of z^-1
            known = ~isnan(want);
            ok = and(isnan(v) == ~known);
            if ok & or(known) then
                ok = max(abs(v(known) - want(known))) <= 1e-12 * max([1, abs(want(known))]);
            end
            accepted = accepted + 1;
        end
        verdict = "accepted";
        if rejected then verdict = "refused (" + strcat(VEXA_REJECTED, " ") + ")"; end
        nfail = vexa_check(nfail, ok, name + ": dialog " + verdict + ", block " + ..
                           ["left its output untouched", "filtered: " + sci2exp(v, 0)](1 + bool2s(filtered)));
    end
    nfail = vexa_check(nfail, accepted >= 3 & accepted < size(files, "*"), ..
                       string(accepted) + " of " + string(size(files, "*")) + " files accepted");
catch
    mprintf("FAIL unexpected error: %s\n", strcat(lasterror(), " | "));
    nfail = nfail + 1;
end
vexa_finish(nfail);
