// Adds the "vexa" palette to Xcos (graphical Scilab only). Run by etc/vexa.start; a failure here
// is reported in one line and leaves the blocks defined.

function vexa_load_palette()
    blocks = vexa_names("blocks");
    images = fullpath(get_absolute_file_path("loader_pal.sce") + "/../images");
    // The palette scales each icon to its zoom step (65 px at the step it opens with, which the
    // icons of images/gif are drawn at); a palette zoomed already gets the icons of its size.
    icons = images + "/gif/";
    try
        jimport org.scilab.modules.xcos.palette.view.PaletteManagerPanel;
        px = jinvoke(PaletteManagerPanel.getCurrentSize(), "getMaxIconWidth");
        if isdir(icons + msprintf("%dx%d", px, px)) then
            icons = icons + msprintf("%dx%d/", px, px);
        end
    catch
        // no palette browser yet: it opens at the size of images/gif
    end
    try
        // Each block is dragged from the palette with the face its 'define' job gives it.
        pal = xcosPal("vexa");
        for b = blocks
            execstr("blk = " + b + "(""define"");");
            pal = xcosPalAddBlock(pal, images + "/h5/" + b + ".sod", icons + b + ".png", ..
                                  blk.graphics.style);
        end
        try
            added = xcosPalAdd(pal);
        catch
            // Scilab 6.1 may not have loaded the native library behind xcosPalAdd yet.
            jimport java.lang.System;
            System.loadLibrary("scitypes-java");
            added = xcosPalAdd(pal);
        end
        if ~added then
            error("xcosPalAdd returned false");
        end
    catch
        msg = strcat(lasterror(), " ");
        warning(msprintf("vexa: the Xcos palette could not be added (%s); the blocks are loaded and can still be used by name.", msg));
    end
endfunction
vexa_load_palette();
clear vexa_load_palette;
