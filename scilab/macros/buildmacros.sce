// Run by tbx_builder_macros(): compiles the interfacing functions and saves the blocks. The
// palette icons (images/gif) are rendered from images/svg by the build before this runs.
function buildmacros()
    macros_path = get_absolute_file_path("buildmacros.sce");
    toolbox_dir = fullpath(macros_path + "/..");
    tbx_build_macros("vexa", macros_path);
    // tbx_build_blocks loads each block's own file only: the helpers their 'define' jobs use first
    exec(macros_path + "vexa_names.sci", -1);
    exec(macros_path + "vexa_frame_length.sci", -1);
    exec(macros_path + "vexa_iir_face.sci", -1);
    exec(macros_path + "vexa_socket_face.sci", -1);
    exec(macros_path + "vexa_socket_params.sci", -1);
    exec(macros_path + "vexa_socket_define.sci", -1);
    exec(macros_path + "vexa_soft_rt_face.sci", -1);
    tbx_build_blocks(toolbox_dir, vexa_names("blocks"));
endfunction
buildmacros();
clear buildmacros;
