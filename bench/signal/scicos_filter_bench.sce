// Wall time of filtering 10^6 samples through an order-2 filter in real Scicos, all cases in one
// scilab-cli run:
//   dlr_gensin        standard DLR block, one sample per event, GENSIN_f source, TOWS_c sink
//                     (the usual anchor)
//   iir_rand          IIR_FILTER on 64-sample frames, one event per frame, RAND_m 64-vector
//                     source, TOWS_c sink
//   iir_const         the same with a CONST_m 64-vector source
//   *_nosink          the same diagrams without the sink
//   floor_const       CONST_m 64-vector straight into TOWS_c, one event per frame: what the host
//                     spends on a frame event and its sink alone
// Every run compiles and initialises its diagram, a cost that does not depend on its length, so
// each case is also run on one frame's worth (64 samples): the difference is the cost of the
// samples. Runs are interleaved; medians are reported. Short runs first check every filtered
// output against Scilab's filter() of its input.
exec(getenv("VEXA_TEST_HELPERS"), -1);

NSAMP = 1e6; L = 64; T = 1e-3; REPEATS = 7;
num = [0.1875, 0.375, 0.1875]; den = [0.25, -0.5, 1];      // ascending powers of z, DC gain 1
numz = poly(num, "z", "c"); denz = poly(den, "z", "c");
//        name                 source    filter  sink
cases = ["dlr_gensin",        "gensin", "dlr",  "T";
         "dlr_gensin_nosink", "gensin", "dlr",  "F";
         "iir_rand",          "rand",   "iir",  "T";
         "iir_rand_nosink",   "rand",   "iir",  "F";
         "iir_const",         "const",  "iir",  "T";
         "iir_const_nosink",  "const",  "iir",  "F";
         "floor_const",       "const",  "none", "T"];

// One case as a diagram of n samples; record adds a sink U for the source.
function scs_m = filter_diagram(c, n, record)
    source = c(2); filt = c(3); sink = c(4) == "T" | record;
    if filt == "dlr" then
        nev = n; period = T; width = "1";
    else
        nev = n / L; period = L * T; width = string(L);
    end
    scs_m = scicos_diagram();
    scs_m.props.tf = nev * period - period / 2;
    scs_m.objs(1) = vexa_block("SampleCLK", [string(period); "0"]);
    clocked = []; to = list([], [], [], [], []);   // blocks on the clock; each output's inputs
    select source
    case "gensin" then
        scs_m.objs(2) = vexa_block("GENSIN_f", ["1"; "37"; "0"]);
    case "rand" then
        scs_m.objs(2) = vexa_block("RAND_m", ["1"; "0"; "-ones(" + width + ",1)"; "ones(" + width + ",1)"; "[12345 678]"]);
        clocked = 2;
    else
        scs_m.objs(2) = vexa_block("CONST_m", "grand(" + width + ", 1, ""unf"", -1, 1)");
    end
    last = 2;
    if filt == "dlr" then
        scs_m.objs($+1) = vexa_block("DLR", [pol2str(numz); pol2str(denz)]);
    elseif filt == "iir" then
        scs_m.objs($+1) = vexa_block("IIR_FILTER", ["1"; width; "2"; sci2exp(num); sci2exp(den); "0"]);
    end
    if filt <> "none" then
        last = size(scs_m.objs);
        to(2) = [to(2), last];
        clocked = [clocked, last];
    end
    if sink then
        scs_m.objs($+1) = vexa_block("TOWS_c", [string(nev); "Y"; "0"]);
        s = size(scs_m.objs);
        to(last) = [to(last), s];
        clocked = [clocked, s];
    end
    if record then
        scs_m.objs($+1) = vexa_block("TOWS_c", [string(nev); "U"; "0"]);
        s = size(scs_m.objs);
        to(2) = [to(2), s];
        clocked = [clocked, s];
    end
    // each output to all its inputs at once: one link per output port, through split blocks
    for b = 2:size(scs_m.objs)
        if to(b) <> [] then
            scs_m = vexa_link(scs_m, b, 1, to(b), 1);
        end
    end
    scs_m = vexa_event_link(scs_m, 1, 1, clocked, 1);
endfunction

// TOWS_c gives events x samples (frames) or events x 1: as one row, in time order
function v = as_signal(values)
    v = matrix(values', 1, -1);
endfunction

nfail = 0;
try
    nk = size(cases, 1);
    for j = 1:nk
        if cases(j, 4) == "F" then continue; end
        scs_m = filter_diagram(cases(j, :), 50 * L, %t);
        Info = scicos_simulate(scs_m, list(), "nw");
        u = as_signal(U.values); y = as_signal(Y.values);
        if cases(j, 3) == "none" then
            want = u;
        else
            want = filter(numz, denz, u);
        end
        err = max(abs(y - want));
        nfail = vexa_check(nfail, size(y, "*") == 50 * L & err < 1e-12, ..
                           msprintf("%s: output checked on %d samples (max error %.3g)", cases(j, 1), 50 * L, err));
        clear U Y;
    end

    sizes = [L, NSAMP];
    times = zeros(REPEATS, nk, 2);
    diagrams = list();
    for j = 1:nk
        for s = 1:2
            diagrams((j - 1) * 2 + s) = filter_diagram(cases(j, :), sizes(s), %f);
        end
    end
    for r = 1:REPEATS
        for j = 1:nk
            for s = 1:2
                tic();
                Info = scicos_simulate(diagrams((j - 1) * 2 + s), list(), "nw");
                times(r, j, s) = toc();
                if cases(j, 4) == "T" then
                    if size(Y.values, "*") <> sizes(s) then
                        nfail = vexa_check(nfail, %f, msprintf("%s run %d: %d samples", cases(j, 1), r, sizes(s)));
                    end
                    clear Y;
                end
            end
        end
    end

    full = zeros(1, nk); fixed = zeros(1, nk); per = zeros(1, nk);
    for j = 1:nk
        full(j) = median(times(:, j, 2)); fixed(j) = median(times(:, j, 1));
        per(j) = (full(j) - fixed(j)) / (NSAMP - L);
    end
    mprintf("\n%d samples, order-2 filter: wall time of scicos_simulate, median of %d interleaved runs\n", NSAMP, REPEATS);
    mprintf("%-18s %9s %15s %9s %11s %10s\n", "case", "1e6 s", "range s", "64 s", "us/sample", "us/event");
    for j = 1:nk
        per_event = 1e6 * per(j); if cases(j, 3) <> "dlr" then per_event = per_event * L; end
        mprintf("%-18s %9.3f %7.3f-%7.3f %9.3f %11.4f %10.3f\n", cases(j, 1), full(j), min(times(:, j, 2)), ..
                max(times(:, j, 2)), fixed(j), 1e6 * per(j), per_event);
    end
    mprintf("us/sample, us/event: the cost beyond the one-frame run\n\n");
    function row(label, a, b)
        mprintf("%-44s %8.1f %12.1f\n", label, full(a) / full(b), per(a) / per(b));
    endfunction
    mprintf("%-44s %8s %12s\n", "ratio", "end to end", "beyond start");
    row("dlr_gensin / iir_rand          (both sinks)", 1, 3);
    row("dlr_gensin / iir_const         (both sinks)", 1, 5);
    row("dlr_gensin_nosink / iir_rand_nosink", 2, 4);
    row("dlr_gensin_nosink / iir_const_nosink", 2, 6);
    row("dlr_gensin / iir_rand_nosink   (anchor / frames)", 1, 4);
    mprintf("\nTOWS_c share per 64-sample frame (iir_const - iir_const_nosink): %.3f us\n", 1e6 * L * (per(5) - per(6)));
    mprintf("IIR_FILTER share per 64-sample frame (iir_const - floor_const): %.3f us\n", 1e6 * L * (per(5) - per(7)));
catch
    mprintf("FAIL unexpected error: %s\n", strcat(lasterror(), " | "));
    nfail = nfail + 1;
end
vexa_finish(nfail);
