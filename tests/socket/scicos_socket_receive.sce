// Headless Scicos: receive blocks read streams from vexa-peer (an unpaced ramp, then a paced
// sine); the parameter checks of the SOCKET_RECEIVE dialog.
exec(getenv("VEXA_TEST_HELPERS"), -1);
exec(get_absolute_file_path("scicos_socket_receive.sce") + "socket_peer.sci", -1);
nfail = 0;
T = 0.1;

// ---- a ramp, 5 samples per update; beside it a block of 0 samples (no port) on its own connection
N = 30;
logfile = TMPDIR + "/vexa-peer-ramp.log";
pid = vexa_peer_start("ramp --start 0 --step 1 --unpaced --connections 2", logfile);
nfail = vexa_check(nfail, pid <> "", "vexa-peer streams a ramp on 127.0.0.1:2602");
try
    scs_m = scicos_diagram(); scs_m.props.tf = N*T - T/2;
    scs_m.objs(1) = vexa_block("SampleCLK", [string(T); "0"]);
    scs_m.objs(2) = vexa_block("SOCKET_RECEIVE", "5");
    scs_m.objs(3) = vexa_block("TOWS_c", [string(N); "R5"; "0"]);
    scs_m.objs(4) = vexa_block("SOCKET_RECEIVE", "0");
    scs_m = vexa_event_link(scs_m, 1, 1, [2, 3, 4], 1);
    scs_m = vexa_link(scs_m, 2, 1, 3, 1);
    Info = scicos_simulate(scs_m, list(), "nw");
catch
    mprintf("FAIL uncaught error: %s\n", strcat(lasterror(), " | "));
    nfail = nfail + 1;
end
if exists("R5") then
    nfail = vexa_check(nfail, and(size(R5.values) == [N 5]), "five samples per update");
    nfail = vexa_check(nfail, and(R5.values == matrix(0:5*N-1, 5, N)'), "the ramp arrives in order, none lost or repeated");
else
    nfail = vexa_check(nfail, %f, "the sink received the stream");
end
summaries = vexa_peer_summaries(logfile, 2);
nfail = vexa_check(nfail, size(summaries, "*") == 2 & size(grep(summaries, "closed by the block"), "*") == 2, ..
                   "both connections were ended by their blocks: " + strcat(summaries, " / "));
nfail = vexa_check(nfail, size(grep(summaries, " 0 samples received"), "*") == 2, "the receive block never sends");
vexa_peer_stop(pid);

// ---- a sine paced at 2000 samples/s, 20 samples per update
N = 10; R = 2000; F = 50; A = 2;
logfile = TMPDIR + "/vexa-peer-sine.log";
pid = vexa_peer_start(msprintf("sine --rate %d --frequency %d --amplitude %d --connections 1", R, F, A), logfile);
nfail = vexa_check(nfail, pid <> "", "vexa-peer streams a sine");
try
    scs_m = scicos_diagram(); scs_m.props.tf = N*T - T/2;
    scs_m.objs(1) = vexa_block("SampleCLK", [string(T); "0"]);
    scs_m.objs(2) = vexa_block("SOCKET_RECEIVE", "20");
    scs_m.objs(3) = vexa_block("TOWS_c", [string(N); "S20"; "0"]);
    scs_m = vexa_event_link(scs_m, 1, 1, [2, 3], 1);
    scs_m = vexa_link(scs_m, 2, 1, 3, 1);
    tic();
    Info = scicos_simulate(scs_m, list(), "nw");
    wall = toc();
catch
    mprintf("FAIL uncaught error: %s\n", strcat(lasterror(), " | "));
    nfail = nfail + 1;
end
if exists("S20") then
    k = matrix(0:20*N-1, 20, N)';
    nfail = vexa_check(nfail, max(abs(S20.values - A*sin(2*%pi*F*k/R))) < 1e-12, "the sine arrives sample by sample");
    // 200 samples at 2000/s: the simulation waits for the peer
    nfail = vexa_check(nfail, wall > 0.09, msprintf("the simulation kept pace with the stream (%.3f s)", wall));
else
    nfail = vexa_check(nfail, %f, "the sink received the sine");
end
vexa_peer_stop(pid);

// ---- the 'set' job
global VEXA_REJECTED;
[b, rejected] = vexa_set("SOCKET_RECEIVE", "8");
nfail = vexa_check(nfail, ~rejected & b.model.ipar == 8 & b.model.in == [] & b.model.out == 8 & b.model.out2 == 1 & ..
                   b.model.evtin == 1, "nsamp 8: no input, output of 8 x 1, ipar 8");
nfail = vexa_check(nfail, b.model.sim(1) == "rt_socketin" & b.model.sim(2) == 4 & and(b.model.dep_ut == [%f %f]), ..
                   "computational function rt_socketin, type 4");
[b, rejected] = vexa_set("SOCKET_RECEIVE", "0");
nfail = vexa_check(nfail, ~rejected & b.model.ipar == 0 & b.model.out == [], "nsamp 0: accepted, no output port");
[b, rejected] = vexa_set("SOCKET_RECEIVE", "-3");
nfail = vexa_check(nfail, rejected & b.model.ipar == 1, "nsamp -3 refused (" + strcat(VEXA_REJECTED, ";") + ")");

vexa_finish(nfail);
