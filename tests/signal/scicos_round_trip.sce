// Two channels through SER2PAR and PAR2SER on the same clock come back bit for bit, one frame
// later.
exec(getenv("VEXA_TEST_HELPERS"), -1);
nfail = 0;
try
    T = 0.1; L = 16; N = 10 * L;
    scs_m = scicos_diagram(); scs_m.props.tf = N * T - T / 2;
    scs_m.objs(1) = vexa_block("SampleCLK", [string(T); "0"]);
    scs_m.objs(2) = vexa_block("GENSIN_f", ["1"; "0.7"; "0"]);
    scs_m.objs(3) = vexa_block("GENSIN_f", ["%pi"; "2.3"; "0.4"]);
    scs_m.objs(4) = vexa_block("SER2PAR", ["2"; string(L)]);
    scs_m.objs(5) = vexa_block("PAR2SER", ["2"; string(L)]);
    scs_m.objs(6) = vexa_block("TOWS_c", [string(N); "U1"; "0"]);
    scs_m.objs(7) = vexa_block("TOWS_c", [string(N); "U2"; "0"]);
    scs_m.objs(8) = vexa_block("TOWS_c", [string(N); "Y1"; "0"]);
    scs_m.objs(9) = vexa_block("TOWS_c", [string(N); "Y2"; "0"]);
    scs_m = vexa_event_link(scs_m, 1, 1, [4 5 6 7 8 9], 1);
    scs_m = vexa_link(scs_m, 2, 1, [4, 6], 1); scs_m = vexa_link(scs_m, 3, 1, [4, 7], [2, 1]);
    scs_m = vexa_link(scs_m, 4, 1, 5, 1); scs_m = vexa_link(scs_m, 4, 2, 5, 2);
    scs_m = vexa_link(scs_m, 5, 1, 8, 1); scs_m = vexa_link(scs_m, 5, 2, 9, 1);
    Info = scicos_simulate(scs_m, list(), "nw");

    nfail = vexa_check(nfail, size(Y1.values, 1) == N & size(Y2.values, 1) == N, "one sample per event");
    nfail = vexa_check(nfail, and(Y1.values(1:L) == 0) & and(Y2.values(1:L) == 0), "the first frame is the initial one");
    nfail = vexa_check(nfail, and(Y1.values(L+1:N) == U1.values(1:N-L)), "channel 1 returns bit for bit, one frame later");
    nfail = vexa_check(nfail, and(Y2.values(L+1:N) == U2.values(1:N-L)), "channel 2 returns bit for bit, one frame later");
    nfail = vexa_check(nfail, or(U1.values(1:N-L) <> U2.values(1:N-L)), "the channels carry different signals");
catch
    mprintf("FAIL unexpected error: %s\n", strcat(lasterror(), " | "));
    nfail = nfail + 1;
end
vexa_finish(nfail);
