// Simulation hook of the graphical Scilab (listed in pre_xcos_simulate by etc/vexa.start): from
// here to vexa_post_simulate, the toolbox's console helper tees the process's standard output and
// error, where the blocks write, so that their lines also reach the console. Never cancels the
// simulation.
function continueSimulation = vexa_pre_simulate(scs_m, needcompile)
    continueSimulation = %t;
    if getscilabmode() <> "STD" | ~c_link("vexa_console_start") then
        return
    end
    try
        vexa_console_show();    // what a simulation that stopped before its post hook left
        status = call("vexa_console_start", "out", [1, 1], 1, "i");
        if status == 0 then
            // A simulation that stops on an error at its start returns before the post hooks: this
            // command, queued behind the simulation, shows its lines then (and does nothing after
            // vexa_post_simulate has shown them).
            jimport org.scilab.modules.action_binding.InterpreterManagement;
            InterpreterManagement.putCommandInScilabQueue("vexa_console_show();");
        end
    catch
        // the console stays as it was; the terminal gets the lines as always
    end
endfunction
