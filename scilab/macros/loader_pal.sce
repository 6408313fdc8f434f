// Adds the "vexa" palette to Xcos (graphical Scilab only). Run by etc/vexa.start; a failure here
// is reported in one line and leaves the blocks defined.

function vexa_load_palette()
    blocks = ["SOFT_RT", "IIR_FILTER", "PAR2SER", "SER2PAR", "SOCKET_EXCHANGE", "SOCKET_RECEIVE"];
    images = fullpath(get_absolute_file_path("loader_pal.sce") + "/../images");
    try
        // Each block is dragged from the palette with the face its 'define' job gives it.
        pal = xcosPal("vexa");
        for b = blocks
            execstr("blk = " + b + "(""define"");");
            pal = xcosPalAddBlock(pal, images + "/h5/" + b + ".sod", images + "/gif/" + b + ".png", ..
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
