// Headless Scicos: two exchange blocks in one diagram trade samples with vexa-peer (gain 2);
// the same diagram with no peer at all; the parameter checks of the SOCKET_EXCHANGE dialog.
exec(getenv("VEXA_TEST_HELPERS"), -1);
exec(get_absolute_file_path("scicos_socket_exchange.sce") + "socket_peer.sci", -1);
nfail = 0;

T = 0.1; N = 20;
c4 = [1; -2.5; 0.1; 1e300];
function scs_m = exchange_diagram()
    scs_m = scicos_diagram(); scs_m.props.tf = N*T - T/2;
    scs_m.objs(1) = vexa_block("SampleCLK", [string(T); "0"]);
    scs_m.objs(2) = vexa_block("GENSIN_f", ["1"; "3"; "0"]);
    scs_m.objs(3) = vexa_block("SOCKET_EXCHANGE", "1");
    scs_m.objs(4) = vexa_block("TOWS_c", [string(N); "U1"; "0"]);
    scs_m.objs(5) = vexa_block("TOWS_c", [string(N); "Y1"; "0"]);
    scs_m.objs(6) = vexa_block("CONST_m", sci2exp(c4));
    scs_m.objs(7) = vexa_block("SOCKET_EXCHANGE", "4");
    scs_m.objs(8) = vexa_block("TOWS_c", [string(N); "Y4"; "0"]);
    scs_m = vexa_event_link(scs_m, 1, 1, [3 4 5 7 8], 1);
    scs_m = vexa_link(scs_m, 2, 1, [3, 4], 1);
    scs_m = vexa_link(scs_m, 3, 1, 5, 1);
    scs_m = vexa_link(scs_m, 6, 1, 7, 1); scs_m = vexa_link(scs_m, 7, 1, 8, 1);
endfunction

// ---- with the peer answering 2*x on both connections
logfile = TMPDIR + "/vexa-peer-exchange.log";
pid = vexa_peer_start("gain 2 --connections 2", logfile);
nfail = vexa_check(nfail, pid <> "", "vexa-peer listens on 127.0.0.1:2602");
try
    Info = scicos_simulate(exchange_diagram(), list(), "nw");
catch
    mprintf("FAIL uncaught error: %s\n", strcat(lasterror(), " | "));
    nfail = nfail + 1;
end
if exists("Y1") & exists("U1") & exists("Y4") then
    nfail = vexa_check(nfail, and(size(Y1.values) == [N 1]) & and(size(Y4.values) == [N 4]), ..
                       "one answer per sample and update");
    nfail = vexa_check(nfail, max(abs(U1.values)) > 0.5, "the sine input moves");
    nfail = vexa_check(nfail, and(Y1.values == 2 * U1.values), "nsamp 1: every output is twice its input, exactly");
    nfail = vexa_check(nfail, and(Y4.values == ones(N, 1) * (2 * c4')), "nsamp 4: every output is twice its input, exactly");
else
    nfail = vexa_check(nfail, %f, "the sinks received the answers");
end
summaries = vexa_peer_summaries(logfile, 2);
nfail = vexa_check(nfail, size(summaries, "*") == 2, "the peer ended two connections: " + strcat(summaries, " / "));
nfail = vexa_check(nfail, size(grep(summaries, msprintf(" %d round trips", N)), "*") == 1 & ..
                   size(grep(summaries, msprintf(" %d round trips", 4*N)), "*") == 1, ..
                   "the peer saw N and 4N round trips");
vexa_peer_stop(pid);

// ---- nobody listening: the simulation runs to its end, the outputs keep their initial zeros
clear Y1 Y4 U1;
guard = vexa_port_guard_start();
nfail = vexa_check(nfail, guard <> "", "nobody listens on 127.0.0.1:2602");
try
    Info = scicos_simulate(exchange_diagram(), list(), "nw");
    nfail = vexa_check(nfail, exists("Y1") & exists("Y4"), "without a peer the simulation still ends");
    if exists("Y1") & exists("Y4") then
        nfail = vexa_check(nfail, and(Y1.values == 0) & and(Y4.values == 0), "without a peer no output is written");
    end
catch
    mprintf("FAIL without a peer: %s\n", strcat(lasterror(), " | "));
    nfail = nfail + 1;
end
vexa_peer_stop(guard);

// ---- the 'set' job: ports follow nsamp; negative and fractional counts are refused
global VEXA_REJECTED;
[b, rejected] = vexa_set("SOCKET_EXCHANGE", "16");
nfail = vexa_check(nfail, ~rejected & b.model.ipar == 16 & b.model.in == 16 & b.model.in2 == 1 & ..
                   b.model.out == 16 & b.model.out2 == 1 & b.model.evtin == 1, "nsamp 16: ports of 16 x 1, ipar 16");
nfail = vexa_check(nfail, b.model.sim(1) == "rt_socket" & b.model.sim(2) == 4 & and(b.model.dep_ut == [%t %f]), ..
                   "computational function rt_socket, type 4, output depends on input");
[b, rejected] = vexa_set("SOCKET_EXCHANGE", "0");
nfail = vexa_check(nfail, ~rejected & b.model.ipar == 0 & b.model.in == [] & b.model.out == [] & b.model.evtin == 1, ..
                   "nsamp 0: accepted, no data port");
[b, rejected] = vexa_set("SOCKET_EXCHANGE", "-1");
nfail = vexa_check(nfail, rejected & b.model.ipar == 1, "nsamp -1 refused (" + strcat(VEXA_REJECTED, ";") + ")");
nfail = vexa_check(nfail, VEXA_REJECTED == "Wrong value for ''Samples per update'' parameter: -1. Null or positive integer expected.", ..
                   "the refusal names the parameter");
[b, rejected] = vexa_set("SOCKET_EXCHANGE", "2.5");
nfail = vexa_check(nfail, rejected & b.model.ipar == 1, "nsamp 2.5 refused");

vexa_finish(nfail);
