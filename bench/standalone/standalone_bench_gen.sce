// Generates the paced-loop demo's superblock as a program paced at each period in
// $VEXA_BENCH_PERIODS (ms), into $VEXA_BENCH_DIR/paced_<ms>ms/, and saves the diagram it came from
// (scs_m, SOFT_RT and the clock at that period) as $VEXA_BENCH_DIR/paced_<ms>ms.sod; the same
// with SOFT_RT's spin margin at 0 as paced_<ms>ms_m0, and with no wait as paced_<ms>ms_nw.
exec(getenv("VEXA_TOOLBOX") + "/loader.sce", -1);
loadXcosLibs(); loadScicos();
exec(getenv("VEXA_TOOLBOX") + "/demos/vexa_standalone_diagrams.sce", -1);
dir = getenv("VEXA_BENCH_DIR");
try
    for ms = evstr(getenv("VEXA_BENCH_PERIODS"))
        // the demo's SOFT_RT; the same with its spin margin at 0 (name suffix _m0), and with no
        // wait at all (_nw: the updates back to back)
        for variant = ["", "_m0", "_nw"]
            scs_m = vexa_sa_demo_diagram("paced_loop");
            sb = scs_m.objs(1);
            for i = 1:size(sb.model.rpar.objs)
                o = sb.model.rpar.objs(i);
                if typeof(o) == "Block" & o.gui == "SOFT_RT" then
                    o.graphics.exprs(4) = string(ms);
                    if variant == "_m0" then o.graphics.exprs(5) = "0"; end
                    if variant == "_nw" then o.graphics.exprs(2) = "-1"; end
                    sb.model.rpar.objs(i) = o;
                end
            end
            scs_m.objs(1) = sb;
            scs_m.objs(2).graphics.exprs(1) = string(ms / 1000);    // the SampleCLK driving it
            name = msprintf("paced_%gms", ms) + variant;
            vexa_standalone(scs_m, 1, dir + "/" + name, name);
            save(dir + "/" + name + ".sod", "scs_m");
        end
    end
catch
    mprintf("%s\n", strcat(lasterror(), " "));
    exit(1);
end
exit(0);
