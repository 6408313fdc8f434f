// Generates the program of a demo's superblock into $VEXA_SA_DIR and simulates the same diagram
// for $VEXA_SA_STEPS steps, writing what the superblock was fed (input.bin) and what it gave
// (expected.bin), one record per step of raw little-endian doubles, for run_proof.sh to compare.
exec(getenv("VEXA_TEST_HELPERS"), -1);
exec(getenv("VEXA_TOOLBOX") + "/demos/vexa_standalone_diagrams.sce", -1);
name = getenv("VEXA_SA_DEMO");
dir = getenv("VEXA_SA_DIR");
n = evstr(getenv("VEXA_SA_STEPS"));
nfail = 0;
if name == "standins" then
    exec(get_absolute_file_path("standalone_proof.sce") + "standins_diagram.sce", -1);
    scs_m = vexa_sa_standins_diagram();
else
    scs_m = vexa_sa_demo_diagram(name);
end
ierr = execstr("prog = vexa_standalone(scs_m, 1, dir, name);", "errcatch");
if ierr <> 0 then mprintf("%s\n", strcat(lasterror(), " ")); end
nfail = vexa_check(nfail, ierr == 0, "program generated");
T = evstr(scs_m.objs(2).graphics.exprs(1));
scs_m.props.tf = n * T - T / 2;                                       // exactly n events
ierr = execstr("Info = scicos_simulate(scs_m, list(), ""nw"");", "errcatch");
if ierr <> 0 then mprintf("%s\n", strcat(lasterror(), " ")); end
nfail = vexa_check(nfail, ierr == 0, "simulated");
function write_records(file, prefix)
    m = [];
    k = 1;
    while isdef(prefix + string(k))
        execstr("v = " + prefix + string(k) + ".values;");
        m = [m, matrix(v, size(v, 1), -1)];
        k = k + 1;
    end
    fd = mopen(file, "wb");
    if m <> [] then mput(matrix(m', 1, -1), "dl", fd); end
    mclose(fd);
endfunction
if nfail == 0 then
    nfail = vexa_check(nfail, size(VEXA_SA_OUT1.values, 1) == n, msprintf("%d steps recorded", n));
    nfail = vexa_check(nfail, or(VEXA_SA_OUT1.values <> 0), "the superblock gives more than zeros");
    write_records(dir + "/input.bin", "VEXA_SA_IN");
    write_records(dir + "/expected.bin", "VEXA_SA_OUT");
end
vexa_finish(nfail);
