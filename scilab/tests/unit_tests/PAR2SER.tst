// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
// <-- NO CHECK ERROR OUTPUT -->
exec(fullpath(string(vexalib)(1) + "/../tests/unit_tests/vexa_unit_helpers.sce"), -1);
// PAR2SER: defined, set through the dialog to frames of 3 samples, and fed the frame [1; 2; 3]:
// it plays the frame out one sample per event.
blk = PAR2SER("define");
assert_checkequal(blk.gui, "PAR2SER");
[blk, shown] = vexa_unit_dialog("PAR2SER", blk, ["1", "1"; "3", "2"]);
assert_checkequal(shown, []);
assert_checkequal(blk.model.ipar, [1; 3]);
assert_checkequal(blk.model.in, 3);
v = vexa_unit_simulate(blk, vexa_unit_const([1; 2; 3]), 0.01, 0.085);
assert_checkequal(size(v, "*"), 9);
assert_checkequal(v(4:9)', [1, 2, 3, 1, 2, 3]);
