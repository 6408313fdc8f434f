// Simulation hook of the graphical Scilab (listed in post_xcos_simulate by etc/vexa.start): ends
// the capture vexa_pre_simulate began and shows in the console what the blocks said.
function vexa_post_simulate(%cpr, scs_m, needcompile)
    if getscilabmode() == "STD" then
        vexa_console_show();
    end
endfunction
