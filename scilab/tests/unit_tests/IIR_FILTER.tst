// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
// <-- NO CHECK ERROR OUTPUT -->
exec(fullpath(string(vexalib)(1) + "/../tests/unit_tests/vexa_unit_helpers.sce"), -1);
// IIR_FILTER: defined, set through the dialog to an averaging filter (0.5 + 0.5 z^-1) on frames
// of 4 samples, and fed a constant frame: the first output frame starts at half its value.
blk = IIR_FILTER("define");
assert_checkequal(blk.gui, "IIR_FILTER");
[blk, shown] = vexa_unit_dialog("IIR_FILTER", blk, ["1", "1"; "4", "2"; "0.5+0.5*%z", "3"; "%z", "4"]);
assert_checkequal(shown, []);
assert_checkequal(blk.model.in, 4);
v = vexa_unit_simulate(blk, vexa_unit_const([2; 2; 2; 2]), 0.01, 0.025);
assert_checkequal(v(1, :), [1, 2, 2, 2]);
assert_checkequal(v($, :), [2, 2, 2, 2]);
