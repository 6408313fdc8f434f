// The toolbox's demos are registered with the demo browser, and each demo diagram (.zcos) is
// imported and simulated with its results checked. The socket demo talks to vexa-peer.
exec(getenv("VEXA_GRAPHICS_HELPERS"), -1);
nfail = 0;
try
    exec(vexa_toolbox + "/loader.sce", -1);
    global demolist;
    k = find(demolist(:, 1) == "vexa");
    nfail = vexa_check(nfail, size(k, "*") == 1, "the start script registers the demos ""vexa""");
    exec(demolist(k(1), 2), -1);                                  // defines subdemolist
    nfail = vexa_check(nfail, size(subdemolist, 1) == 4 & and(isfile(subdemolist(:, 2))), ..
                       "four demos: " + strcat(subdemolist(:, 1), ", "));
    demos = vexa_toolbox + "/demos/";

    // paced loop: 50 steps of 10 ms against the wall clock
    ok = importXcosDiagram(demos + "paced_loop.zcos");
    nfail = vexa_check(nfail, ok, "paced_loop.zcos imports");
    scs_m.props.tf = 0.495;
    Info = scicos_simulate(scs_m, list(), "nw");
    steps = VEXA_STEP.values(2:$); slack = VEXA_SLACK.values;
    nfail = vexa_check(nfail, size(VEXA_STEP.values, "*") == 50, msprintf("paced loop: 50 updates (%d)", size(VEXA_STEP.values, "*")));
    nfail = vexa_check(nfail, abs(median(steps) - 0.01) < 0.002, msprintf("paced loop: median step %.3f ms", 1000 * median(steps)));
    // NanoSleep wakes 1 ms early, so an update on time starts up to a period plus 1 ms ahead
    nfail = vexa_check(nfail, min(slack) >= 0 & max(slack) <= 0.0115 & median(slack) > 0.001, ..
                       msprintf("paced loop: on time, slack at most a period and 1 ms (median %.3f ms)", 1000 * median(slack)));

    // frames through IIR_FILTER: the played-out frames are filter() of the input, one frame late
    ok = importXcosDiagram(demos + "iir_frames.zcos");
    nfail = vexa_check(nfail, ok, "iir_frames.zcos imports");
    Info = scicos_simulate(scs_m, list(), "nw");
    u = VEXA_INPUT.values; y = VEXA_FILTERED.values; L = 64; N = size(u, "*");
    nfail = vexa_check(nfail, N == 40 * L & size(y, "*") == N, msprintf("IIR frames: %d samples each side", N));
    ref = filter(poly([0.0201, 0.0402, 0.0201], "z", "c"), poly([0.6414, -1.561, 1], "z", "c"), u');
    err = max(abs(y(L+1:N) - ref(1:N-L)'));
    nfail = vexa_check(nfail, err < 1e-12, msprintf("IIR frames: output = filter() of the input, one frame late (max error %.3g)", err));
    // run as the user runs it, with its scope: a figure window draws both signals
    before = winsid();
    Info = scicos_simulate(scs_m, list());
    scopes = setdiff(winsid(), before);
    drawn = 0;
    if scopes <> [] then
        curves = findobj(scf(scopes(1)), "type", "Polyline");
        for c = curves'
            drawn = max(drawn, size(c.data, 1));
        end
    end
    nfail = vexa_check(nfail, scopes <> [] & drawn > 100, msprintf("IIR frames: the scope opens and draws (%d points)", drawn));
    noise = max(abs(u - sin(2 * %pi * 3 * VEXA_INPUT.time)));
    nfail = vexa_check(nfail, noise > 0.1 & stdev(y(L+1:N) - sin(2*%pi*3*VEXA_FILTERED.time(L+1:N))) < stdev(u - sin(2*%pi*3*VEXA_INPUT.time)), ..
                       "IIR frames: the input is noisy and the output less so");

    // socket exchange with vexa-peer answering times 2
    [out, status] = unix_g(getenv("VEXA_PEER") + " gain 2 --connections 1 --timeout 60 --background --quiet");
    nfail = vexa_check(nfail, status == 0, "vexa-peer started (" + strcat(out, " ") + ")");
    ok = importXcosDiagram(demos + "socket_exchange.zcos");
    nfail = vexa_check(nfail, ok, "socket_exchange.zcos imports");
    scs_m.props.tf = 0.49;
    Info = scicos_simulate(scs_m, list(), "nw");
    nfail = vexa_check(nfail, size(VEXA_ANSWER.values, "*") == 25, msprintf("socket exchange: 25 samples (%d)", size(VEXA_ANSWER.values, "*")));
    nfail = vexa_check(nfail, and(VEXA_ANSWER.values == 2 * VEXA_SENT.values) & max(abs(VEXA_SENT.values)) > 0.5, ..
                       "socket exchange: every answer is twice the sample sent");
catch
    nfail = vexa_check(nfail, %f, "unexpected error: " + strcat(lasterror(), " | "));
end
vexa_finish(nfail);
