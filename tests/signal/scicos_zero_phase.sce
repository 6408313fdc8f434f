// IIR_FILTER in zero-phase mode between SER2PAR and PAR2SER: each frame is filtered forward and
// backward, with the history carried through both passes and on to the next frame.
exec(getenv("VEXA_TEST_HELPERS"), -1);

// Direct form I over one block, with the last m inputs and outputs carried in xh and yh
// (oldest first); b and a are coefficients of z^0, z^-1, ..., a(1) taken as 1.
function [y, xh, yh] = df1(b, a, x, xh, yh)
    m = length(b) - 1;
    xs = [xh, x]; ys = [yh, zeros(x)];
    for i = 1:length(x)
        acc = 0;
        for j = 0:m
            acc = acc + b(j + 1) * xs(m + i - j);
            if j > 0 then acc = acc - a(j + 1) * ys(m + i - j); end
        end
        ys(m + i) = acc;
    end
    y = ys(m+1:$);
    xh = xs($-m+1:$); yh = ys($-m+1:$);
endfunction

nfail = 0;
try
    T = 0.01; L = 32; nframes = 10; N = nframes * L;
    num = [0.04, 0.1, 0.2]; den = [0.5, -1.2, 1];          // ascending powers of z
    scs_m = scicos_diagram(); scs_m.props.tf = N * T - T / 2;
    scs_m.objs(1) = vexa_block("SampleCLK", [string(T); "0"]);
    scs_m.objs(2) = vexa_block("SampleCLK", [string(L * T); string((L - 1) * T)]);
    scs_m.objs(3) = vexa_block("GENSIN_f", ["2"; "9"; "0"]);
    scs_m.objs(4) = vexa_block("SER2PAR", ["1"; string(L)]);
    scs_m.objs(5) = vexa_block("IIR_FILTER", ["1"; string(L); "2"; sci2exp(num); sci2exp(den); "1"]);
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

    u = U.values'; y = Y.values';
    b = num($:-1:1); a = den($:-1:1);
    xh = zeros(1, 2); yh = zeros(1, 2); ref = [];
    fwd_only = [];
    for f = 1:nframes
        x = u((f-1)*L+1 : f*L);
        [t1, xh, yh] = df1(b, a, x, xh, yh);
        [t2, xh, yh] = df1(b, a, t1($:-1:1), xh, yh);
        ref = [ref, t2($:-1:1)];
    end
    fwd_only = filter(poly(num, "z", "c"), poly(den, "z", "c"), u);
    nfail = vexa_check(nfail, size(y, 2) == N, "one sample per event");
    nfail = vexa_check(nfail, and(y(1:L) == 0), "the first frame played is the filter''s initial output");
    err = max(abs(y(L+1:N) - ref(1:N-L)));
    nfail = vexa_check(nfail, err < 1e-12, msprintf("output = forward-backward reference, one frame later (max error %.3g)", err));
    nfail = vexa_check(nfail, max(abs(y(L+1:N) - fwd_only(1:N-L))) > 1e-3, "zero phase differs from a forward pass");
catch
    mprintf("FAIL unexpected error: %s\n", strcat(lasterror(), " | "));
    nfail = nfail + 1;
end
vexa_finish(nfail);
