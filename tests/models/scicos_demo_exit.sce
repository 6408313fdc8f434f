// A user's headless session: the toolbox loaded, the socket demo's diagram simulated against
// vexa-peer, then Scilab's own exit(), which runs the host's whole shutdown (every library it
// linked unloaded, its memory freed) where the other tests leave through _exit. Run under
// valgrind memcheck by run_under_valgrind.sh, in a network namespace of its own.
loadXcosLibs(); loadScicos();
ilib_verbose(0);
exec(getenv("VEXA_TOOLBOX") + "/loader.sce", -1);
exec(getenv("VEXA_TOOLBOX") + "/demos/vexa_diagrams.sce", -1);
nfail = 0;
function nfail = check(nfail, cond, msg)
    if cond then mprintf("PASS %s\n", msg); else mprintf("FAIL %s\n", msg); nfail = nfail + 1; end
endfunction
try
    [out, status] = unix_g(getenv("VEXA_PEER") + " gain 2 --connections 1 --timeout 120 --background --quiet");
    nfail = check(nfail, status == 0, "vexa-peer started");
    scs_m = vexa_demo_diagram("socket_exchange");
    scs_m.props.tf = 0.49;                                    // 25 steps of 20 ms
    Info = scicos_simulate(scs_m, list(), "nw");
    n = size(VEXA_ANSWER.values, "*");
    nfail = check(nfail, n == 25 & and(VEXA_ANSWER.values == 2 * VEXA_SENT.values), ..
                  "socket exchange: 25 answers, each twice the sample sent");
catch
    nfail = check(nfail, %f, "unexpected error: " + strcat(lasterror(), " | "));
end
mprintf("leaving through exit(%d)\n", bool2s(nfail > 0));
exit(bool2s(nfail > 0));
