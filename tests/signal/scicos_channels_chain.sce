// Four channels gathered into frames by SER2PAR, filtered by one IIR_FILTER, played out again by
// PAR2SER: every channel is Scilab's filter() of its own samples, one frame later; the same
// filter read from a description file gives the same samples bit for bit. Blocks taken from the
// palette with their defaults chain without a size conflict.
exec(getenv("VEXA_TEST_HELPERS"), -1);
nfail = 0;

// SER2PAR -> IIR_FILTER -> PAR2SER over nch sines; returns the inputs and outputs, one column per channel.
function [u, y] = run_chain(nch, L, nframes, iir_exprs)
    T = 0.01; N = nframes * L;
    scs_m = scicos_diagram(); scs_m.props.tf = N * T - T / 2;
    scs_m.objs(1) = vexa_block("SampleCLK", [string(T); "0"]);
    scs_m.objs(2) = vexa_block("SampleCLK", [string(L * T); string((L - 1) * T)]);  // frame complete
    if iir_exprs == [] then
        scs_m.objs(3) = vexa_block("SER2PAR", SER2PAR("define").graphics.exprs);
        scs_m.objs(4) = IIR_FILTER("define");
        scs_m.objs(5) = vexa_block("PAR2SER", PAR2SER("define").graphics.exprs);
    else
        scs_m.objs(3) = vexa_block("SER2PAR", [string(nch); string(L)]);
        scs_m.objs(4) = vexa_block("IIR_FILTER", iir_exprs);
        scs_m.objs(5) = vexa_block("PAR2SER", [string(nch); string(L)]);
    end
    scs_m = vexa_event_link(scs_m, 2, 1, 4, 1);
    clocked = [3, 5];                      // blocks on the sample clock
    for c = 1:nch
        src = size(scs_m.objs) + 1;
        scs_m.objs(src) = vexa_block("GENSIN_f", [string(c); string(2 * %pi * (1.3 + 2.1 * c)); string(0.4 * c)]);
        scs_m.objs(src + 1) = vexa_block("TOWS_c", [string(N); "U" + string(c); "0"]);
        scs_m.objs(src + 2) = vexa_block("TOWS_c", [string(N); "Y" + string(c); "0"]);
        scs_m = vexa_link(scs_m, src, 1, [3, src + 1], [c, 1]);
        scs_m = vexa_link(scs_m, 3, c, 4, c);
        scs_m = vexa_link(scs_m, 4, c, 5, c);
        scs_m = vexa_link(scs_m, 5, c, src + 2, 1);
        clocked = [clocked, src + 1, src + 2];
    end
    scs_m = vexa_event_link(scs_m, 1, 1, clocked, 1);
    Info = scicos_simulate(scs_m, list(), "nw");
    u = []; y = [];
    for c = 1:nch
        execstr("u(:, c) = U" + string(c) + ".values; y(:, c) = Y" + string(c) + ".values;");
    end
endfunction

try
    L = 64; nframes = 8; N = L * nframes;
    b = [0.02, -0.3, 0.5]; a = [1, -1.1, 0.36];           // powers of z^-1, as filter() takes them
    exprs = ["4"; string(L); sci2exp(b); sci2exp(a); "1"; "0"; ""];
    [u, y] = run_chain(4, L, nframes, exprs);
    nfail = vexa_check(nfail, and(size(y) == [N 4]), "four channels, one sample per event");
    nfail = vexa_check(nfail, and(y(1:L, :) == 0), "the first frame played is the filters'' initial output");
    for c = 1:4
        ref = filter(b, a, u(:, c)');
        err = max(abs(y(L+1:N, c) - ref(1:N-L)'));
        nfail = vexa_check(nfail, err < 1e-12 & max(abs(ref)) > 0.1, ..
                           msprintf("channel %d = filter() of its input, one frame later (max error %.3g)", c, err));
    end
    nfail = vexa_check(nfail, or(y(:, 1) <> y(:, 4)), "the channels carry different signals");

    // the same filter from a description file
    fname = TMPDIR + "/vexa_chain.flt";
    mputl(["NTAPS 3"; "GAIN 1"; msprintf("COEFF %.17g %.17g\n", b', a')], fname);
    exprs(7) = fname;
    [u2, y2] = run_chain(4, L, nframes, exprs);
    nfail = vexa_check(nfail, and(u2 == u) & and(y2 == y), "the filter from a description file: the same samples bit for bit");

    // blocks from the palette, defaults untouched
    Ld = vexa_frame_length();
    d = [SER2PAR("define").model.out, IIR_FILTER("define").model.in, IIR_FILTER("define").model.out, PAR2SER("define").model.in];
    nfail = vexa_check(nfail, and(d == Ld), "palette defaults share the frame length " + string(Ld));
    [u3, y3] = run_chain(1, Ld, 6, []);
    ref = filter([0.1875, 0.375, 0.1875], [1, -0.5, 0.25], u3');
    err = max(abs(y3(Ld+1:$) - ref(1:$-Ld)'));
    nfail = vexa_check(nfail, size(y3, 1) == 6 * Ld & err < 1e-12 & max(abs(ref)) > 0.1, ..
                       msprintf("palette defaults chained: the default low-pass, one frame later (max error %.3g)", err));
catch
    mprintf("FAIL unexpected error: %s\n", strcat(lasterror(), " | "));
    nfail = nfail + 1;
end
vexa_finish(nfail);
