// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
// <-- NO CHECK ERROR OUTPUT -->
exec(fullpath(string(vexalib)(1) + "/../tests/unit_tests/vexa_unit_helpers.sce"), -1);
// SOCKET_RECEIVE: defined, set through the dialog to the port of a vexa-peer streaming the ramp
// 0, 1, 2, ... as fast as it is taken: the samples arrive in order.
blk = SOCKET_RECEIVE("define");
assert_checkequal(blk.gui, "SOCKET_RECEIVE");
port = vexa_unit_peer("ramp --unpaced");
[blk, shown] = vexa_unit_dialog("SOCKET_RECEIVE", blk, ["127.0.0.1", "2"; string(port), "3"]);
assert_checkequal(shown, []);
assert_checkequal(blk.model.ipar(2), port);
v = vexa_unit_simulate(blk, [], 0.01, 0.095);
assert_checkequal(v(:)', 0:9);
