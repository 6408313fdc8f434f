// Builds what needs the Java-enabled Scilab, after builder.sce: the help pages (jar/) and the demo
// diagrams (demos/*.zcos). Run in the built toolbox, under a display:
//     scilab -nw -nb -quit -f builder_docs.sce </dev/null
mode(-1); lines(0);
toolbox_dir = get_absolute_file_path("builder_docs.sce");
tbx_build_help("vexa", toolbox_dir + "help/en_US");

loadXcosLibs(); loadScicos();
ilib_verbose(0);
exec(toolbox_dir + "loader.sce", -1);
exec(toolbox_dir + "demos/vexa_diagrams.sce", -1);
for name = vexa_demo_names
    f = toolbox_dir + "demos/" + name + ".zcos";
    scs_m = vexa_demo_diagram(name);
    xcosDiagramToScilab(f, scs_m);
    if ~isfile(f) then
        error("builder_docs: " + f + " was not written");
    end
end
exit(0);
