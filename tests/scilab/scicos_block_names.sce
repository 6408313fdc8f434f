// The toolbox's list of names pairs each block with the computational function its model runs,
// every one of them is linked once after loading, and each block has its unit test and help page.
exec(getenv("VEXA_TEST_HELPERS"), -1);
nfail = 0;
blocks = vexa_names("blocks");
entries = vexa_names("entries");
nfail = vexa_check(nfail, size(blocks, "*") == size(entries, "*"), "one entry point per block");
for i = 1:size(blocks, "*")
    execstr("blk = " + blocks(i) + "(""define"");");
    nfail = vexa_check(nfail, blk.model.sim(1) == entries(i) & blk.model.sim(2) == 4, ..
                       blocks(i) + " runs " + entries(i) + " (type 4): " + sci2exp(blk.model.sim));
    nfail = vexa_check(nfail, isfile(getenv("VEXA_TOOLBOX") + "/tests/unit_tests/" + blocks(i) + ".tst"), ..
                       blocks(i) + " has its unit test");
    nfail = vexa_check(nfail, isfile(getenv("VEXA_TOOLBOX") + "/help/en_US/blocks/" + blocks(i) + ".xml"), ..
                       blocks(i) + " has its help page");
end
for e = entries
    [linked, id] = c_link(e);
    nfail = vexa_check(nfail, linked, e + " is linked");
end
nfail = vexa_check(nfail, execstr("vexa_names(""none"")", "errcatch") <> 0, "an unknown kind is refused");
vexa_finish(nfail);
