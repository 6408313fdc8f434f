// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
// <-- NO CHECK ERROR OUTPUT -->
exec(fullpath(string(vexalib)(1) + "/../tests/unit_tests/vexa_unit_helpers.sce"), -1);
// SOFT_RT: defined, its period set to 5 ms through the dialog, and 10 updates paced at it.
blk = SOFT_RT("define");
assert_checkequal(blk.gui, "SOFT_RT");
[blk, shown] = vexa_unit_dialog("SOFT_RT", blk, ["2", "2"; "5", "4"]);   // NanoSleep, 5 ms
assert_checkequal(shown, []);
assert_checkequal(blk.model.ipar(2), 2);
assert_checkequal(blk.model.ipar(4), 5);
v = vexa_unit_simulate(blk, [], 0.005, 0.0475);
assert_checkequal(size(v, "*"), 10);
assert_checktrue(and(diff(v(:)) > 0));                  // elapsed time grows
assert_checktrue(abs(v($) - v(1) - 9 * 0.005) < 0.02); // at about the period
