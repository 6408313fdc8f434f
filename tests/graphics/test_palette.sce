// The graphical Scilab loads the toolbox with its palette; load, unload, load leaves each entry
// point linked once and one palette; a palette step that fails still leaves the blocks usable.
exec(getenv("VEXA_GRAPHICS_HELPERS"), -1);
nfail = 0;
function ok = vexa_all_defined()
    ok = %t;
    for b = vexa_blocks
        try
            execstr("blk = " + b + "(""define"");");
            ok = ok & typeof(blk) == "Block" & blk.gui == b;
        catch
            ok = %f;
        end
    end
endfunction
function ok = vexa_linked_once(entries)
    l = vexa_linked();
    ok = size(l, "*") == size(entries, "*");
    for e = entries
        ok = ok & size(find(l == e), "*") == 1;
    end
endfunction
// Width x height of the icon file of each block of the palette called name, and the size the
// palette shows icons at in the zoom step it opens with
function [sizes, shown] = vexa_palette_icon_sizes(name)
    sizes = [];
    jimport org.scilab.modules.xcos.palette.PaletteManager;
    jimport javax.swing.ImageIcon;
    steps = jimport("org.scilab.modules.xcos.utils.XcosConstants$PaletteBlockSize", %f);
    normal = jgetfield(steps, "NORMAL");
    shown = [jinvoke(normal, "getMaxIconWidth"), jinvoke(normal, "getMaxIconHeight")];
    nodes = jinvoke(jinvoke(PaletteManager.getInstance(), "getRoot"), "getNode");
    for i = 0:jinvoke(nodes, "size") - 1
        node = jinvoke(nodes, "get", int32(i));
        if jinvoke(node, "getName") == name then
            blocks = jinvoke(node, "getBlock");
            for k = 0:jinvoke(blocks, "size") - 1
                path = jinvoke(jinvoke(jinvoke(blocks, "get", int32(k)), "getIcon"), "getEvaluatedPath");
                icon = ImageIcon.new(path);
                sizes = [sizes; jinvoke(icon, "getIconWidth"), jinvoke(icon, "getIconHeight")];
            end
        end
    end
endfunction
try
    nfail = vexa_check(nfail, getscilabmode() == "STD", "the desktop Scilab runs (mode " + getscilabmode() + ")");
    exec(vexa_toolbox + "/loader.sce", -1);
    nfail = vexa_check(nfail, vexa_all_defined(), "the six blocks are defined");
    nfail = vexa_check(nfail, vexa_linked_once(vexa_desktop_entries), "the six entry points and the console helper''s linked: " + strcat(vexa_linked(), " "));
    pal = vexa_palette_blocks("vexa");
    nfail = vexa_check(nfail, and(size(pal) == [6 1]) & and(gsort(pal, "g", "i") == gsort(vexa_blocks', "g", "i")), ..
                       "one palette ""vexa"" holding the six blocks: " + strcat(pal, " "));
    // drawn at the size the palette shows them, they are shown as drawn, not scaled
    [sizes, shown] = vexa_palette_icon_sizes("vexa");
    nfail = vexa_check(nfail, size(sizes, 1) == 6 & and(sizes == ones(6, 1) * shown), ..
                       msprintf("the palette icons are drawn at the %dx%d px the palette shows them: ", shown(1), shown(2)) + ..
                       strcat(string(sizes(:, 1)) + "x" + string(sizes(:, 2)), " "));
    sr = SOFT_RT("define");
    nfail = vexa_check(nfail, and(sr.graphics.out_label == ["elapsed"; "step"; "slack"]), "SOFT_RT output ports are labelled");

    exec(vexa_toolbox + "/unloader.sce", -1);
    nfail = vexa_check(nfail, vexa_linked() == [], "unloading unlinks every entry point");
    nfail = vexa_check(nfail, vexa_palette_blocks("vexa") == [], "unloading removes the palette");
    nfail = vexa_check(nfail, ~isdef("vexalib"), "unloading removes the macros library");
    global %helps;
    nfail = vexa_check(nfail, %helps == [] | and(%helps(:, 2) <> "vexa"), "unloading removes the help chapter");
    global demolist;
    nfail = vexa_check(nfail, demolist == [] | and(demolist(:, 1) <> "vexa"), "unloading removes the demos");

    exec(vexa_toolbox + "/loader.sce", -1);
    nfail = vexa_check(nfail, vexa_linked_once(vexa_desktop_entries), "load, unload, load: each entry point linked once: " + strcat(vexa_linked(), " "));
    nfail = vexa_check(nfail, size(vexa_palette_blocks("vexa"), 2) == 1, "load, unload, load: one palette ""vexa""");
    nfail = vexa_check(nfail, vexa_all_defined(), "load, unload, load: the six blocks are defined");
    nfail = vexa_check(nfail, size(find(demolist(:, 1) == "vexa"), "*") == 1, "load, unload, load: the demos registered once");
    exec(vexa_toolbox + "/unloader.sce", -1);

    // A toolbox whose palette cannot be built (an icon is missing): the blocks still load.
    broken = TMPDIR + "/vexa_broken";
    copyfile(vexa_toolbox, broken);
    for icon = [broken + "/images/gif/SOFT_RT.png"; findfiles(broken + "/images/gif", "*x*") + "/SOFT_RT.png"]'
        deletefile(icon);
    end
    exec(broken + "/loader.sce", -1);
    nfail = vexa_check(nfail, vexa_all_defined(), "palette step failed: the six blocks are still defined");
    nfail = vexa_check(nfail, vexa_linked_once(vexa_desktop_entries), "palette step failed: every entry point linked");
    nfail = vexa_check(nfail, vexa_palette_blocks("vexa") == [], "palette step failed: no half-built palette");
    exec(broken + "/unloader.sce", -1);
catch
    nfail = vexa_check(nfail, %f, "unexpected error: " + strcat(lasterror(), " | "));
end
vexa_finish(nfail);
