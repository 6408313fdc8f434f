// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
// <-- NO CHECK ERROR OUTPUT -->
exec(fullpath(string(vexalib)(1) + "/../tests/unit_tests/vexa_unit_helpers.sce"), -1);
// SOCKET_EXCHANGE: defined, set through the dialog to the port of a vexa-peer answering times
// 2, and fed a constant 1.5: every answer is 3.
blk = SOCKET_EXCHANGE("define");
assert_checkequal(blk.gui, "SOCKET_EXCHANGE");
port = vexa_unit_peer("gain 2");
[blk, shown] = vexa_unit_dialog("SOCKET_EXCHANGE", blk, ["127.0.0.1", "2"; string(port), "3"]);
assert_checkequal(shown, []);
assert_checkequal(blk.model.ipar(2), port);
v = vexa_unit_simulate(blk, vexa_unit_const(1.5), 0.01, 0.095);
assert_checkequal(size(v, "*"), 10);
assert_checkequal(v(:)', 3 * ones(1, 10));
