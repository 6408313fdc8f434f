// Run after test_atoms_install.sce in the same HOME: the session autoloaded vexa, and a script
// that loads the Scicos libraries at its own top level, as every Xcos script does, still runs and
// simulates a diagram with a block of the toolbox.
nfail = 0;
autoloaded = isdef("vexalib") & c_link("sci_soft_rt");
loadXcosLibs(); loadScicos();           // failed while the start script loaded them at top level
exec(getenv("VEXA_GRAPHICS_HELPERS"), -1);
nfail = vexa_check(nfail, autoloaded, "the new session autoloaded vexa (macros library and library linked)");
try
    scs_m = scicos_diagram(); scs_m.props.tf = 0.095;
    clk = SampleCLK("define"); clk.graphics.exprs = ["0.01"; "0"];
    rt = SOFT_RT("define"); rt.graphics.exprs = ["0"; "2"; "1"; "10"];
    sink = TOWS_c("define"); sink.graphics.exprs = ["100"; "ATOMS_STEP"; "1"];
    scs_m.objs(1) = clk; scs_m.objs(2) = rt; scs_m.objs(3) = sink;
    scs_m.objs(4) = scicos_link(xx=[0;0], yy=[0;0], ct=[5,-1], from=[1,1,0], to=[2,1,1]);
    scs_m.objs(5) = scicos_link(xx=[0;0], yy=[0;0], ct=[1,1], from=[2,2,0], to=[3,1,1]);
    Info = scicos_simulate(scs_m, list(), "nw");
    nfail = vexa_check(nfail, size(ATOMS_STEP.values, "*") == 10 & abs(median(ATOMS_STEP.values(2:$)) - 0.01) < 0.002, ..
                       msprintf("a later top-level loadXcosLibs() and a simulation with SOFT_RT run (%d steps)", size(ATOMS_STEP.values, "*")));
catch
    nfail = vexa_check(nfail, %f, "unexpected error: " + strcat(lasterror(), " | "));
end
vexa_finish(nfail);
