// vexa-peer for the headless Scicos tests: started in the background before a simulation,
// always stopped after it (and ending itself after 60 s should the script never get there).

// Starts vexa-peer with `args`; returns its process id, or "" when it could not listen.
// Tries for a few seconds while the port is still taken.
function pid = vexa_peer_start(args, logfile)
    pid = "";
    for attempt = 1:25
        [out, stat] = unix_g(getenv("VEXA_PEER") + " " + args + " --timeout 60 --background --log " + logfile);
        if stat == 0 & size(out, "*") == 1 then
            pid = out;
            return
        end
        sleep(200);
    end
endfunction

// Keeps the port free of listeners for at most 60 s while a diagram runs with no peer; returns
// the guard's process id, or "" when somebody kept listening on the port.
function pid = vexa_port_guard_start()
    [out, stat] = unix_g(getenv("VEXA_PORT_GUARD") + " 60");
    pid = "";
    if stat == 0 & size(out, "*") == 1 then
        pid = out;
    end
endfunction

// Stops the peer (or the guard) and waits (at most 3 s) until it is gone, so that the port is free again.
function vexa_peer_stop(pid)
    if pid == "" then
        return
    end
    unix_g("kill " + pid + " 2>/dev/null");
    for i = 1:30
        // gone, or a zombie: either way it holds no socket any more
        [out, stat] = unix_g("ps -o stat= -p " + pid);
        if stat <> 0 | out == [] then
            return
        end
        if part(stripblanks(out(1)), 1) == "Z" then
            return
        end
        sleep(100);
    end
endfunction

// The peer's connection summaries, waiting (at most 3 s) until there are n of them.
function lines = vexa_peer_summaries(logfile, n)
    lines = [];
    for i = 1:30
        if isfile(logfile) then
            all = mgetl(logfile);
            lines = all(grep(all, "ended ("));
        end
        if size(lines, "*") >= n then
            return
        end
        sleep(100);
    end
endfunction

// The port a peer started with --port 0 listens on, from its log ("" when it is not there yet).
function port = vexa_peer_port(logfile)
    port = "";
    for i = 1:30
        if isfile(logfile) then
            all = mgetl(logfile);
            k = grep(all, "listening on 127.0.0.1:");
            if k <> [] then
                port = strsubst(tokens(all(k(1)), " ")(4), "127.0.0.1:", "");
                return
            end
        end
        sleep(100);
    end
endfunction
