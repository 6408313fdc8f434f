// Starts the vexa-peer shipped with the toolbox (answering each sample times 2, for at most 10
// minutes) and opens the demo diagram in Xcos; start the simulation to
// see the scope.
function vexa_demo_start_peer()
    root = fullpath(get_absolute_file_path("socket_exchange.dem.sce") + "/..");
    peer = root + "/bin/vexa-peer";
    if ~isfile(peer) then
        messagebox("Start ""vexa-peer gain 2"" before running this diagram.", "vexa", "info");
        return
    end
    [out, status] = unix_g("LD_LIBRARY_PATH=''" + root + "/lib'' ''" + peer + ..
                           "'' gain 2 --timeout 600 --background --quiet");
    if status <> 0 then
        messagebox(["vexa-peer did not start:"; out], "vexa", "warning");
    end
endfunction
vexa_demo_start_peer();
clear vexa_demo_start_peer;
xcos(get_absolute_file_path("socket_exchange.dem.sce") + "socket_exchange.zcos");
