// Shared helpers of the graphical tests, run by run_graphics_test.sh. A script starts with
//     exec(getenv("VEXA_GRAPHICS_HELPERS"), -1);
// and ends with vexa_finish(nfail). The report goes to the file $VEXA_RESULT, since the
// graphical console is a window, and to the standard output.
loadXcosLibs(); loadScicos();
ilib_verbose(0);
vexa_toolbox = getenv("VEXA_TOOLBOX");
exec(getenv("VEXA_GRAPHICS_NAMES"), -1);   // vexa_entries, vexa_desktop_entries, vexa_blocks

function vexa_say(line)
    global vexa_report_lines;
    vexa_report_lines = [vexa_report_lines; line];
    mputl(vexa_report_lines, getenv("VEXA_RESULT"));
    mprintf("%s\n", line);
endfunction
function nfail = vexa_check(nfail, cond, msg)
    if cond then
        vexa_say("PASS " + msg);
    else
        vexa_say("FAIL " + msg);
        nfail = nfail + 1;
    end
endfunction
// Names of the blocks of the Xcos palette called name, read from the palette manager; [] when
// there is no such palette, and one column per palette of that name.
function names = vexa_palette_blocks(name)
    names = [];
    jimport org.scilab.modules.xcos.palette.PaletteManager;
    root = jinvoke(PaletteManager.getInstance(), "getRoot");
    nodes = jinvoke(root, "getNode");
    for i = 0:jinvoke(nodes, "size") - 1
        node = jinvoke(nodes, "get", int32(i));
        if jinvoke(node, "getName") == name then
            blocks = jinvoke(node, "getBlock");
            col = [];
            for k = 0:jinvoke(blocks, "size") - 1
                col = [col; jinvoke(jinvoke(blocks, "get", int32(k)), "getName")];
            end
            names = [names, col];
        end
    end
endfunction
// Entry points linked, one row per time each is linked
function names = vexa_linked()
    names = link();
    names = names(:);
endfunction
function vexa_finish(nfail)
    if nfail > 0 then
        vexa_say(msprintf("%d check(s) failed", nfail));
    else
        vexa_say("all checks passed");
    end
    link(getenv("VEXA_TEST_EXIT"), "test_exit", "c");
    call("test_exit", bool2s(nfail > 0), 1, "i");
endfunction
