// A superblock holding a block without a stand-in is refused before anything is written, in one
// line naming the block; so is a superblock without its clock.
exec(getenv("VEXA_TEST_HELPERS"), -1);
exec(getenv("VEXA_TOOLBOX") + "/demos/vexa_standalone_diagrams.sce", -1);
nfail = 0;
dir = TMPDIR + "/refused";
cases = list(..
    list("CSCOPE", "(CSCOPE, cscope) has no stand-in outside Scilab"), ..
    list("GENSIN_f", "(GENSIN_f, gensin) has no stand-in outside Scilab"), ..
    list("no clock", "nothing drives the superblock''s event input"));
for c = 1:size(cases)
    what = cases(c)(1); want = cases(c)(2);
    scs_m = vexa_sa_demo_diagram("paced_loop");
    if what == "no clock" then
        for i = 1:size(scs_m.objs)
            l = scs_m.objs(i);
            if typeof(l) == "Link" & l.to(1) == 1 & l.ct(2) == -1 then scs_m.objs(i) = mlist("Deleted"); end
        end
    else
        sb = scs_m.objs(1);
        execstr("blk = " + what + "(""define"");");
        sb.model.rpar.objs($+1) = blk;
        scs_m.objs(1) = sb;
        want = msprintf("block %d ", size(sb.model.rpar.objs)) + want;
    end
    ierr = execstr("vexa_standalone(scs_m, 1, dir, ""refused"");", "errcatch");
    msg = lasterror();
    refused = ierr <> 0 & size(msg, "*") == 1 & strindex(msg(1), want) <> [];
    nfail = vexa_check(nfail, refused, what + " refused in one line: " + strcat(msg, " | "));
    nfail = vexa_check(nfail, ~isdir(dir), what + ": nothing written");
end
vexa_finish(nfail);
