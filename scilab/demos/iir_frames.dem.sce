// Opens the demo diagram in Xcos; start the simulation to see the scope.
xcos(get_absolute_file_path("iir_frames.dem.sce") + "iir_frames.zcos");
