// Queued by test_console.sce behind the simulation that stopped at its start: by now the command
// the toolbox's hook queued has run, ended the capture and shown the lines.
diary(diary2, "close");
t2 = console_text(diary_file2);
vexa_say("console after the failed start: " + strcat(t2, " | "));
nfail = VEXA_NFAIL;
nfail = vexa_check(nfail, has(t2, "/^socket: cannot connect to 127\.0\.0\.1 port 1: Connection refused$/"), ..
                   "the lines of a simulation stopped at its start reach the console afterwards");
active = call("vexa_console_active", "out", [1, 1], 1, "i");
nfail = vexa_check(nfail, active == 0, "and the capture has ended");
exec(vexa_toolbox + "/unloader.sce", -1);
nfail = vexa_check(nfail, ~isdef("pre_xcos_simulate") | and(hook_names(pre_xcos_simulate) <> "vexa_pre_simulate"), ..
                   "unloading takes our hooks out and leaves the user''s");
nfail = vexa_check(nfail, isdef("pre_xcos_simulate") && or(hook_names(pre_xcos_simulate) == "vexa_user_pre_xcos_simulate"), ..
                   "the user''s hook is still listed");
vexa_finish(nfail);
