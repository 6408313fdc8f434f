// Builds the toolbox: scilab-cli -nb -quit -f builder.sce
mode(-1); lines(0);
function main_builder()
    toolbox_dir = get_absolute_file_path("builder.sce");
    tbx_builder_macros(toolbox_dir);
    tbx_build_loader(toolbox_dir);
    tbx_build_cleaner(toolbox_dir);
endfunction
main_builder();
clear main_builder;
