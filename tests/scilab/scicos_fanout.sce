// Fan-out through split blocks: every destination of one data output and of one event output
// receives every sample and event, from one destination to more than one split holds; a second
// link from a linked port is refused; and the demo diagrams are drawn at right angles, port to
// port, around the blocks.
exec(getenv("VEXA_TEST_HELPERS"), -1);
nfail = 0;

// Places blk with its top left corner at xy (Xcos's units, y downwards) and its Xcos size.
function scs_m = vexa_put(scs_m, blk, xy)
    blk.graphics.sz = 20 * blk.graphics.sz;
    blk.graphics.orig = xy;
    scs_m.objs($+1) = blk;
endfunction

// ---------- one clock and one sine to k sinks, in a column beside the source or all at one place
// (more lines leaving one point than a split has outputs) ----------
T = 0.1; N = 5;
for layout = list(list(1, %f), list(2, %f), list(3, %f), list(4, %f), list(7, %f), list(4, %t))
    [k, stacked] = layout(:);
    try
        scs_m = scicos_diagram(); scs_m.props.tf = N*T - T/2;
        scs_m = vexa_put(scs_m, vexa_block("SampleCLK", [string(T); "0"]), [0, -200]);    // 1
        scs_m = vexa_put(scs_m, vexa_block("GENSIN_f", ["1"; "3"; "0"]), [0, 0]);          // 2
        for j = 1:k                                                                        // 2 + j
            xy = [200, 80 * (j - (k + 1) / 2)]; if stacked then xy = [200, 0]; end
            scs_m = vexa_put(scs_m, vexa_block("TOWS_c", [string(N); "VEXA_FAN" + string(j); "0"]), xy);
        end
        scs_m = vexa_event_link(scs_m, 1, 1, 2 + (1:k), 1);
        scs_m = vexa_link(scs_m, 2, 1, 2 + (1:k), 1);
        nsplit = 0;
        for o = scs_m.objs
            if typeof(o) == "Block" then nsplit = nsplit + bool2s(or(o.gui == ["SPLIT_f", "CLKSPLIT_f"])); end
        end
        for j = 1:k, clear("VEXA_FAN" + string(j)); end
        Info = scicos_simulate(scs_m, list(), "nw");
        got = 0;
        for j = 1:k
            execstr("y = VEXA_FAN" + string(j) + ";", "errcatch");
            if exists("y") & typeof(y) == "st" then
                got = got + bool2s(size(y.values, "*") == N & max(abs(y.values - sin(3 * (0:N-1)' * T))) < 1e-12);
            end
            clear y;
        end
        nfail = vexa_check(nfail, got == k & (k == 1) == (nsplit == 0), ..
                           msprintf("%d sink(s)%s, %d split block(s): %d of them get all %d samples", ..
                                   k, emptystr() + ["", " at one place"](1 + bool2s(stacked)), nsplit, got, N));
    catch
        nfail = vexa_check(nfail, %f, msprintf("%d sink(s): %s", k, strcat(lasterror(), " | ")));
    end
end

// ---------- a linked port is not linked again ----------
scs_m = scicos_diagram();
scs_m.objs(1) = vexa_block("SampleCLK", ["0.1"; "0"]);
scs_m.objs(2) = vexa_block("GENSIN_f", ["1"; "3"; "0"]);
scs_m.objs(3) = vexa_block("TOWS_c", ["5"; "VEXA_A"; "0"]);
scs_m.objs(4) = vexa_block("TOWS_c", ["5"; "VEXA_B"; "0"]);
scs_m.objs(5) = vexa_block("SampleCLK", ["0.1"; "0"]);
scs_m.objs(6) = vexa_block("GENSIN_f", ["1"; "3"; "0"]);
scs_m = vexa_link(scs_m, 2, 1, 3, 1);
scs_m = vexa_event_link(scs_m, 1, 1, 3, 1);
cases = list(list("data output", 2, 1, 4, "data"), list("event output", 1, 1, 4, "event"), ..
             list("data input", 6, 1, 3, "data"), list("event input", 5, 1, 3, "event"));
for c = cases
    refused = execstr("vexa_link_fanout(scs_m, [c(2), c(3)], [c(4), 1], c(5));", "errcatch") <> 0;
    msg = lasterror();
    nfail = vexa_check(nfail, refused & strindex(msg, "already linked") <> [], ..
                       "a linked " + c(1) + " is not linked again: " + msg);
end

// ---------- the demo diagrams as Xcos draws them ----------
// Port k of n on a side, in Xcos's units (y downwards), on the grid of 10 as Xcos puts it
function xy = vexa_port_xy(o, k, kind, out)
    g = o.graphics;
    if kind == "data" then
        if out then n = size(o.model.out, 1); else n = size(o.model.in, 1); end
        xy = [g.orig(1) + bool2s(out) * g.sz(1), g.orig(2) + 10 * round(g.sz(2) * k / (n + 1) / 10)];
    else
        if out then n = size(o.model.evtout, 1); else n = size(o.model.evtin, 1); end
        xy = [g.orig(1) + 10 * round(g.sz(1) * k / (n + 1) / 10), g.orig(2) + bool2s(out) * g.sz(2)];
    end
    if or(o.gui == ["SPLIT_f", "CLKSPLIT_f"]) then
        xy = g.orig + g.sz / 2;
    end
endfunction
exec(getenv("VEXA_TOOLBOX") + "/demos/vexa_diagrams.sce", -1);
for name = vexa_demo_names
    scs_m = vexa_demo_diagram(name);
    bad = [];
    ends = [];
    for i = 1:size(scs_m.objs)
        l = scs_m.objs(i);
        if typeof(l) <> "Link" then continue, end
        kind = "data"; if l.ct(2) == -1 then kind = "event"; end
        p = [l.xx(:), l.yy(:)];
        d = diff(p, 1, 1);
        if or(d(:, 1) <> 0 & d(:, 2) <> 0) then bad = [bad; msprintf("link %d has a slanted segment", i)]; end
        a = vexa_port_xy(scs_m.objs(l.from(1)), l.from(2), kind, %t);
        b = vexa_port_xy(scs_m.objs(l.to(1)), l.to(2), kind, %f);
        if norm(p(1, :) - a) > 1e-9 | norm(p($, :) - b) > 1e-9 then
            bad = [bad; msprintf("link %d does not run from port to port", i)];
        end
        ends = [ends; l.ct(2), l.from(1:2)];
        for j = 1:size(scs_m.objs)
            o = scs_m.objs(j);
            if typeof(o) <> "Block" | or(o.gui == ["SPLIT_f", "CLKSPLIT_f"]) then continue, end
            lo = o.graphics.orig; hi = lo + o.graphics.sz;
            for s = 1:size(p, 1) - 1
                if min(p(s:s+1, 1)) < hi(1) & max(p(s:s+1, 1)) > lo(1) & ..
                   min(p(s:s+1, 2)) < hi(2) & max(p(s:s+1, 2)) > lo(2) then
                    bad = [bad; msprintf("link %d crosses block %d (%s)", i, j, o.gui)];
                end
            end
        end
    end
    if size(unique(ends, "r"), 1) <> size(ends, 1) then
        bad = [bad; "an output port has more than one link"];
    end
    nfail = vexa_check(nfail, bad == [], name + ": links at right angles, port to port, one per output, around the blocks" + ..
                       strcat([""; bad], "; "));
end

vexa_finish(nfail);
