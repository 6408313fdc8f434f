// A sine sampled at each event, gathered into frames of 64, filtered by IIR_FILTER, played out
// again: the result is Scilab's own filter() of the same samples, one frame later.
exec(getenv("VEXA_TEST_HELPERS"), -1);
nfail = 0;
try
    T = 0.01; L = 64; nframes = 12; N = nframes * L;
    w = 2 * %pi * 3.7;
    num = [0.02, -0.3, 0.5]; den = [0.36, -1.1, 1];        // ascending powers of z, asymmetric
    scs_m = scicos_diagram(); scs_m.props.tf = N * T - T / 2;
    scs_m.objs(1) = vexa_block("SampleCLK", [string(T); "0"]);
    scs_m.objs(2) = vexa_block("SampleCLK", [string(L * T); string((L - 1) * T)]);  // frame complete
    scs_m.objs(3) = vexa_block("GENSIN_f", ["1"; string(w); "0.3"]);
    scs_m.objs(4) = vexa_block("SER2PAR", ["1"; string(L)]);
    scs_m.objs(5) = vexa_block("IIR_FILTER", ["1"; string(L); "2"; sci2exp(num); sci2exp(den); "0"]);
    scs_m.objs(6) = vexa_block("PAR2SER", ["1"; string(L)]);
    scs_m.objs(7) = vexa_block("TOWS_c", [string(N); "U"; "0"]);
    scs_m.objs(8) = vexa_block("TOWS_c", [string(N); "Y"; "0"]);
    scs_m = vexa_event_link(scs_m, 1, 1, [4, 6, 7, 8], 1);
    scs_m = vexa_event_link(scs_m, 2, 1, 5, 1);
    scs_m = vexa_link(scs_m, 3, 1, [4, 7], 1);
    scs_m = vexa_link(scs_m, 4, 1, 5, 1);
    scs_m = vexa_link(scs_m, 5, 1, 6, 1);
    scs_m = vexa_link(scs_m, 6, 1, 8, 1);
    Info = scicos_simulate(scs_m, list(), "nw");

    u = U.values; y = Y.values;
    nfail = vexa_check(nfail, size(u, 1) == N & size(y, 1) == N, "one sample per event (" + string(size(y, 1)) + ")");
    // GENSIN_f is a continuous-time source: its value at an event is the solver's, within the
    // solver tolerances of the exact sine, so the reference filters the recorded samples.
    serr = max(abs(u - sin(w * (0:N-1)' * T + 0.3)));
    nfail = vexa_check(nfail, serr < 1e-4, msprintf("the input is the sampled sine (max deviation %.3g)", serr));
    nfail = vexa_check(nfail, and(y(1:L) == 0), "the first frame played is the filter''s initial output");
    ref = filter(poly(num, "z", "c"), poly(den, "z", "c"), u');
    err = max(abs(y(L+1:N) - ref(1:N-L)'));
    nfail = vexa_check(nfail, err < 1e-12, msprintf("output = filter() of the input, one frame later (max error %.3g)", err));
    nfail = vexa_check(nfail, max(abs(ref)) > 0.1, "the reference is not trivially zero");
catch
    mprintf("FAIL unexpected error: %s\n", strcat(lasterror(), " | "));
    nfail = nfail + 1;
end
vexa_finish(nfail);
