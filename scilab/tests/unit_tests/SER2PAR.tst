// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
// <-- NO CHECK ERROR OUTPUT -->
exec(fullpath(string(vexalib)(1) + "/../tests/unit_tests/vexa_unit_helpers.sce"), -1);
// SER2PAR: defined, set through the dialog to frames of 4 samples, and fed a constant 7: once
// the first frame is gathered, every frame is 7s.
blk = SER2PAR("define");
assert_checkequal(blk.gui, "SER2PAR");
[blk, shown] = vexa_unit_dialog("SER2PAR", blk, ["1", "1"; "4", "2"]);
assert_checkequal(shown, []);
assert_checkequal(blk.model.ipar, [1; 4]);
assert_checkequal(blk.model.out, 4);
v = vexa_unit_simulate(blk, vexa_unit_const(7), 0.01, 0.095);
assert_checkequal(v($, :), [7, 7, 7, 7]);
// a refused value in the dialog shows a message and leaves the block as it was
[same, shown] = vexa_unit_dialog("SER2PAR", blk, ["0", "2"]);
assert_checktrue(size(shown, "*") >= 1);
assert_checkequal(same.model.ipar, [1; 4]);
