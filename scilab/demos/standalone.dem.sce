// Generates the standalone program of the paced loop's superblock into TMPDIR and says how to build and run it.
exec(get_absolute_file_path("standalone.dem.sce") + "vexa_standalone_diagrams.sce", -1);
dir = TMPDIR + "/paced_loop";
vexa_standalone(vexa_sa_demo_diagram("paced_loop"), 1, dir, "paced_loop");
messagebox(["The program''s project is in " + dir + "."; ..
            "Build it: cmake -S " + dir + " -B " + dir + "/build && cmake --build " + dir + "/build"; ..
            "Run it until Ctrl-C: " + dir + "/build/paced_loop --input /dev/zero --output - --text"], ..
           "vexa: standalone program", "info");
