// Demos of the vexa toolbox, registered with add_demo by etc/vexa.start.
function subdemolist = vexa_demo_gateway()
    demopath = get_absolute_file_path("vexa.dem.gateway.sce");
    subdemolist = ["Paced loop: step time and slack", "paced_loop.dem.sce"
                   "Frames through IIR_FILTER", "iir_frames.dem.sce"
                   "Socket exchange with vexa-peer", "socket_exchange.dem.sce"
                   "Standalone program of the paced loop", "standalone.dem.sce"];
    subdemolist(:, 2) = demopath + subdemolist(:, 2);
endfunction
subdemolist = vexa_demo_gateway();
clear vexa_demo_gateway;
