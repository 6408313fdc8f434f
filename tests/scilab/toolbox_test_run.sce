// The toolbox's own tests (tests/unit_tests/*.tst of the built toolbox, one per block) pass
// under the host's test runner, as test_run and atomsTest run them for a user.
exec(getenv("VEXA_TEST_HELPERS"), -1);
ok = test_run(getenv("VEXA_TOOLBOX"), [], ["show_error", "mode_nwni"]);
nfail = vexa_check(0, ok, "test_run passes the toolbox''s tests");
vexa_finish(nfail);
