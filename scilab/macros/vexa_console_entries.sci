// The entry points of the toolbox's console helper, lib/libvexa_console.so.
function e = vexa_console_entries()
    e = ["vexa_console_start", "vexa_console_stop", "vexa_console_active"];
endfunction
