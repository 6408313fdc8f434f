// Opens the demo diagram in Xcos; start the simulation to see the scope.
xcos(get_absolute_file_path("paced_loop.dem.sce") + "paced_loop.zcos");
