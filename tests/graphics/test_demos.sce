// The toolbox's demos are registered with the demo browser, each demo diagram (.zcos) is drawn
// tidily, and each is imported and simulated with its results checked. The socket demo talks to
// vexa-peer; the standalone demo writes its program's project.
exec(getenv("VEXA_GRAPHICS_HELPERS"), -1);
// the standalone demo ends in a modal window: recorded here instead
funcprot(0);
function num = messagebox(msg, varargin)
    global VEXA_SHOWN; VEXA_SHOWN = [VEXA_SHOWN; strcat(msg, " ")]; num = 1;
endfunction
funcprot(1);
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

    // Each diagram as saved: links at right angles around the blocks' faces (Xcos keeps a
    // link's inner points and draws its ends at the ports), TOWS_c faces as wide as their bold
    // label " VAR [BUFFER]" at up to 8 units a character, and a legend naming a colour for every
    // curve of each scope.
    colours = ["black", "blue", "green", "cyan", "red", "magenta"];
    // The demos that open a diagram are the ones the builder saves (vexa_demo_names).
    exec(demos + "vexa_diagrams.sce", -1);
    for name = vexa_demo_names
        nfail = vexa_check(nfail, or(subdemolist(:, 2) == demos + name + ".dem.sce"), name + " is in the demo browser");
        ok = importXcosDiagram(demos + name + ".zcos");
        nfail = vexa_check(nfail, ok, name + ".zcos imports");
        faces = []; bad = []; notes = "";
        for o = scs_m.objs
            if typeof(o) == "Block" & and(o.gui <> ["SPLIT_f", "CLKSPLIT_f"]) then
                faces = [faces; o.graphics.orig, o.graphics.orig + o.graphics.sz];
                if o.gui == "TOWS_c" then
                    label = " " + o.graphics.exprs(2) + " [" + o.graphics.exprs(1) + "]";
                    if o.graphics.sz(1) < 8 * length(label) + 10 then
                        bad = [bad; msprintf("TOWS_c %s is %d wide", label, o.graphics.sz(1))];
                    end
                end
            elseif typeof(o) == "Text" then
                notes = notes + " " + o.graphics.exprs(1);
            end
        end
        for i = 1:size(scs_m.objs)
            o = scs_m.objs(i);
            if typeof(o) <> "Block" then continue, end
            if o.gui <> "CSCOPE" then continue, end
            // the scope's input is a MUX of n curves, drawn in the first n colours
            n = 1;
            for l = scs_m.objs
                if typeof(l) == "Link" then
                    if l.to(1) == i & scs_m.objs(l.from(1)).gui == "MUX" then
                        n = size(scs_m.objs(l.from(1)).model.in, "*");
                    end
                end
            end
            used = colours(evstr(o.graphics.exprs(1))(1:n));
            named = 0;
            for c = used, named = named + bool2s(strindex(notes, "(" + c + ")") <> []); end
            if o.graphics.exprs(10) == "" | named < n then
                bad = [bad; "a scope without a title or a legend of its " + strcat(used, ", ") + " curves"];
            end
        end
        for i = 1:size(scs_m.objs)
            l = scs_m.objs(i);
            if typeof(l) <> "Link" then continue, end
            p = [l.xx(:), l.yy(:)];
            p = p(2:$-1, :);                    // the inner points; the ends are at the ports
            if size(p, 1) < 2 then continue, end
            d = diff(p, 1, 1);
            if or(d(:, 1) <> 0 & d(:, 2) <> 0) then bad = [bad; msprintf("link %d has a slanted segment", i)]; end
            for j = 1:size(faces, 1)
                for k = 1:size(p, 1) - 1
                    if min(p(k:k+1, 1)) < faces(j, 3) & max(p(k:k+1, 1)) > faces(j, 1) & ..
                       min(p(k:k+1, 2)) < faces(j, 4) & max(p(k:k+1, 2)) > faces(j, 2) then
                        bad = [bad; msprintf("link %d crosses a block at [%d %d]", i, faces(j, 1:2))];
                    end
                end
            end
        end
        nfail = vexa_check(nfail, bad == [], name + ": links around the faces, TOWS_c labels that fit, scopes with titles and legends" + ..
                           strcat([""; bad], "; "));
    end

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

    // run as the user runs it, by a Scilab of its own whose output is read: opening and first
    // drawing the scope window hold up an update or two at the start (on 2024.1 also one or two
    // near 0.1 s), and no burst of late updates follows (catching up, it was all 100)
    script = TMPDIR + "/paced_scope.sce"; script_log = TMPDIR + "/paced_scope.log";
    mputl(["loadXcosLibs(); loadScicos();"; ..
           "exec(""" + vexa_toolbox + "/loader.sce"", -1);"; ..
           "importXcosDiagram(""" + demos + "paced_loop.zcos"");"; ..
           "scs_m.props.tf = 1;"; ..
           "Info = scicos_simulate(scs_m, list());"; ..
           "late = find(VEXA_SLACK.values == 0);"; ..
           "mprintf(""updates %d, late: %s\n"", size(VEXA_SLACK.values, ""*""), strcat(string(late), "" ""));"; ..
           "exit(0);"], script);
    unix_g(getenv("VEXA_SCILAB_GUI") + " -nw -nb -quit -f " + script + " </dev/null >" + script_log + " 2>&1");
    out = mgetl(script_log);
    failed = size(grep(out, "Failed at"), "*");
    counts = out(grep(out, "updates "));
    late = [];
    if counts <> [] then
        late = evstr("[" + strsubst(part(counts(1), strindex(counts(1), "late:") + 5:length(counts(1))), " ", " ") + "]");
    end
    nfail = vexa_check(nfail, counts <> [] & failed == size(late, "*") & size(late, "*") <= 5 & ..
                       strindex(strcat(counts, ""), "updates 100,") <> [], ..
                       msprintf("paced loop with its scope: %d ""Failed at"" line(s), one per late update, at most 5 (%s)", ..
                                failed, strcat(counts, "")));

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

    // the standalone demo, run as the browser runs it: the paced loop's program is generated,
    // and the window says where and how to build it
    global VEXA_SHOWN; VEXA_SHOWN = [];
    k = find(subdemolist(:, 1) == "Standalone program of the paced loop");
    exec(subdemolist(k, 2), -1);
    dir = TMPDIR + "/paced_loop";
    nfail = vexa_check(nfail, and(isfile(dir + ["/CMakeLists.txt", "/paced_loop_glue.c", "/generated/paced_loop_standalone.c"])), ..
                       "standalone demo: the project is written into " + dir);
    nfail = vexa_check(nfail, size(VEXA_SHOWN, "*") == 1 & strindex(strcat(VEXA_SHOWN, ""), "cmake -S " + dir + " -B " + dir + "/build") <> [], ..
                       "standalone demo: one window says how to build it (" + strcat(VEXA_SHOWN, " | ") + ")");
catch
    nfail = vexa_check(nfail, %f, "unexpected error: " + strcat(lasterror(), " | "));
end
vexa_finish(nfail);
