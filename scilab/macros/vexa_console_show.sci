// Ends the tee of the standard output and error, if one is running, and prints in the console
// the lines written meanwhile: each kind of line once (lines that differ only in their numbers
// are one kind), with " (N times, the first at T s)" when it came more than once.
function vexa_console_show()
    if ~c_link("vexa_console_stop") then
        return
    end
    f = TMPDIR + "/vexa_console.txt";
    n = call("vexa_console_stop", f, 1, "c", "out", [1, 1], 2, "i");
    if n > 0 then
        mprintf("%s\n", mgetl(f));
    end
    if isfile(f) then
        deletefile(f);
    end
endfunction
