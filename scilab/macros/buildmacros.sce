// Run by tbx_builder_macros(): compiles the interfacing functions and saves the blocks. The
// palette icons (images/gif) are rendered from images/svg by the build before this runs.
function buildmacros()
    macros_path = get_absolute_file_path("buildmacros.sce");
    toolbox_dir = fullpath(macros_path + "/..");
    tbx_build_macros("vexa", macros_path);
    // tbx_build_blocks loads each block's own file only: the helpers their 'define' jobs call
    // come from the library just built
    vexalib = lib(macros_path);
    tbx_build_blocks(toolbox_dir, vexa_names("blocks"));
endfunction
buildmacros();
clear buildmacros;
