// Headless Scicos: two exchange blocks on two ports, one in lock step and one with 64 samples in
// flight, against two vexa-peer processes (one answering sample by sample, one in bulk), each
// on a free port; the connection fields of the SOCKET_EXCHANGE and SOCKET_RECEIVE dialogs.
exec(getenv("VEXA_TEST_HELPERS"), -1);
exec(get_absolute_file_path("scicos_socket_options.sce") + "socket_peer.sci", -1);
nfail = 0;

T = 0.1; N = 20;
c64 = (1:64)' / 4 - 7.5; // exact in the dialog's decimal text
log2 = TMPDIR + "/vexa-peer-gain2.log"; log3 = TMPDIR + "/vexa-peer-gain3.log";
pid2 = vexa_peer_start("gain 2 --per-sample --port 0 --connections 1", log2);
pid3 = vexa_peer_start("gain 3 --bulk --port 0 --connections 1", log3);
p2 = vexa_peer_port(log2); p3 = vexa_peer_port(log3);
nfail = vexa_check(nfail, pid2 <> "" & pid3 <> "" & p2 <> "" & p3 <> "" & p2 <> p3, ..
                   "two peers listen on two free ports (" + p2 + ", " + p3 + ")");

scs_m = scicos_diagram(); scs_m.props.tf = N*T - T/2;
scs_m.objs(1) = vexa_block("SampleCLK", [string(T); "0"]);
scs_m.objs(2) = vexa_block("GENSIN_f", ["1"; "3"; "0"]);
scs_m.objs(3) = vexa_block("SOCKET_EXCHANGE", ["1"; "127.0.0.1"; p2; "2"; "0"; "1"]);
scs_m.objs(4) = vexa_block("TOWS_c", [string(N); "U1"; "0"]);
scs_m.objs(5) = vexa_block("TOWS_c", [string(N); "Y1"; "0"]);
scs_m.objs(6) = vexa_block("CONST_m", sci2exp(c64));
scs_m.objs(7) = vexa_block("SOCKET_EXCHANGE", ["64"; "localhost"; p3; "2"; "5"; "64"]);
scs_m.objs(8) = vexa_block("TOWS_c", [string(N); "Y64"; "0"]);
scs_m = vexa_event_link(scs_m, 1, 1, [3 4 5 7 8], 1);
scs_m = vexa_link(scs_m, 2, 1, [3, 4], 1);
scs_m = vexa_link(scs_m, 3, 1, 5, 1);
scs_m = vexa_link(scs_m, 6, 1, 7, 1); scs_m = vexa_link(scs_m, 7, 1, 8, 1);
try
    Info = scicos_simulate(scs_m, list(), "nw");
catch
    mprintf("FAIL uncaught error: %s\n", strcat(lasterror(), " | "));
    nfail = nfail + 1;
end
if exists("Y1") & exists("U1") & exists("Y64") then
    nfail = vexa_check(nfail, and(size(Y1.values) == [N 1]) & and(size(Y64.values) == [N 64]), ..
                       "one answer per sample and update");
    nfail = vexa_check(nfail, max(abs(U1.values)) > 0.5 & and(Y1.values == 2 * U1.values), ..
                       "window 1: every output is twice its input, exactly");
    nfail = vexa_check(nfail, and(Y64.values == ones(N, 1) * (3 * c64')), ..
                       "window 64: every output is three times its input, exactly, at its position");
else
    nfail = vexa_check(nfail, %f, "the sinks received the answers");
end
s2 = vexa_peer_summaries(log2, 1); s3 = vexa_peer_summaries(log3, 1);
nfail = vexa_check(nfail, size(grep(s2, msprintf(" %d round trips", N)), "*") == 1 & ..
                   size(grep(s3, msprintf(" %d round trips", 64*N)), "*") == 1, ..
                   "each peer served its own block: " + strcat([s2; s3], " / "));
vexa_peer_stop(pid2); vexa_peer_stop(pid3);

// ---- the dialogs store the connection in the integer parameters
global VEXA_REJECTED;
[b, rejected] = vexa_set("SOCKET_EXCHANGE", ["8"; "::1"; "5000"; "0.5"; "1.25"; "64"]);
nfail = vexa_check(nfail, ~rejected & and(b.model.ipar == [8; 5000; 500; 64; 1250; 3; 58; 58; 49]) & ..
                   b.model.in == 8 & b.model.out == 8, "host ::1, port 5000, 0.5 s, window 64, 1.25 s in ipar");
[b, rejected] = vexa_set("SOCKET_EXCHANGE", ["8"; "127.0.0.1"; "2602"; "2"; "0"; "1"]);
nfail = vexa_check(nfail, ~rejected & b.model.ipar == 8, "every default: ipar holds nsamp alone");
[b, rejected] = vexa_set("SOCKET_RECEIVE", ["4"; "rig-07.example"; "2602"; "2"; "0"]);
nfail = vexa_check(nfail, ~rejected & and(b.model.ipar == [4; 2602; 2000; 1; 0; 14; ascii("rig-07.example")']), ..
                   "receive block: a host name in ipar, window 1");
// window 0 (the frame) is stored as 0; reconnecting and polling follow the host's bytes, each
// only as far as it is not 0, and leave the dialog values of older blocks as they were
[b, rejected] = vexa_set("SOCKET_EXCHANGE", ["1024"; "127.0.0.1"; "2602"; "2"; "0"; "0"]);
nfail = vexa_check(nfail, ~rejected & and(b.model.ipar == [1024; 2602; 2000; 0; 0; 9; ascii("127.0.0.1")']) & ..
                   size(b.graphics.exprs, "*") == 6, "window 0 in ipar as 0 (" + strcat(string(b.model.ipar(1:6)), " ") + ")");
[b, rejected] = vexa_set("SOCKET_EXCHANGE", ["8"; "::1"; "2602"; "2"; "0"; "1"; "0.25"; "0"]);
nfail = vexa_check(nfail, ~rejected & and(b.model.ipar == [8; 2602; 2000; 1; 0; 3; 58; 58; 49; 250]), ..
                   "reconnect every 0.25 s: 250 after the host");
[b, rejected] = vexa_set("SOCKET_EXCHANGE", ["8"; "127.0.0.1"; "2602"; "2"; "0"; "1"; "0"; "150"]);
nfail = vexa_check(nfail, ~rejected & and(b.model.ipar == [8; 2602; 2000; 1; 0; 9; ascii("127.0.0.1")'; 0; 150]), ..
                   "poll 150 us: reconnect 0, then 150 after the host");
[b, rejected] = vexa_set("SOCKET_RECEIVE", ["4"; "127.0.0.1"; "2602"; "2"; "0"; "1"; "20"]);
nfail = vexa_check(nfail, ~rejected & and(b.model.ipar == [4; 2602; 2000; 1; 0; 9; ascii("127.0.0.1")'; 1000; 20]), ..
                   "receive block: reconnect every 1 s and poll 20 us");
refusals = list( ..
    list("SOCKET_EXCHANGE", ["8"; "127.0.0.1"; "2602"; "2"; "0"; "16385"], "Samples in flight"), ..
    list("SOCKET_EXCHANGE", ["8"; "127.0.0.1"; "0"; "2"; "0"; "1"], "Peer port"), ..
    list("SOCKET_EXCHANGE", ["8"; "my host"; "2602"; "2"; "0"; "1"], "Peer host"), ..
    list("SOCKET_EXCHANGE", ["8"; "127.0.0.1"; "2602"; "0"; "0"; "1"], "Connect time-out"), ..
    list("SOCKET_RECEIVE", ["8"; "127.0.0.1"; "2602"; "2"; "-1"], "Answer time-out"), ..
    list("SOCKET_EXCHANGE", ["8"; "127.0.0.1"; "2602"; "2"; "0"; "-1"], "Samples in flight"), ..
    list("SOCKET_EXCHANGE", ["8"; "127.0.0.1"; "2602"; "2"; "0"; "1"; "-1"; "0"], "Reconnect every"), ..
    list("SOCKET_RECEIVE", ["8"; "127.0.0.1"; "2602"; "2"; "0"; "4000"; "0"], "Reconnect every"), ..
    list("SOCKET_EXCHANGE", ["8"; "127.0.0.1"; "2602"; "2"; "0"; "1"; "0"; "2.5"], "Poll for the answer"), ..
    list("SOCKET_RECEIVE", ["8"; "127.0.0.1"; "2602"; "2"; "0"; "0"; "1000001"], "Poll for the answer"));
for k = 1:size(refusals)
    r = refusals(k);
    [b, rejected] = vexa_set(r(1), r(2));
    nfail = vexa_check(nfail, rejected & grep(strcat(VEXA_REJECTED, " "), r(3)) <> [], ..
                       r(1) + " refuses " + strcat(r(2), ",") + " (" + strcat(VEXA_REJECTED, " ") + ")");
end
vexa_finish(nfail);
