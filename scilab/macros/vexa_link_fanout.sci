// scs_m = vexa_link_fanout(scs_m, from, to, kind)
// Links output port from = [block, port] of the diagram scs_m to the input ports in the rows of
// to = [block, port; ...], kind "data" (regular ports, SPLIT_f) or "event" (activation ports,
// CLKSPLIT_f). One destination is one link; more go through split blocks, chained when there are
// more destinations than a split has outputs, because the host keeps only one link per output
// port (an earlier link from the same port loses its source). A port that is already linked is
// refused with an error, for the same reason.
//
// The links are drawn for Xcos: with the blocks' orig and sz in Xcos's units (y growing
// downwards, orig the top left corner), each link runs at right angles, data from the right side
// of a block to the left side of another and events from the bottom to the top, along a trunk
// just beside the source port; a branch leaves the trunk straight towards its port when nothing
// is in the way, or else along the gap beside the destination block, the source or a block in the
// way, whichever is shortest. Branches share their common part, and the splits sit where they
// part. Blocks left at one place (as in diagrams built only to be simulated) still get every
// link, drawn or not.
function scs_m = vexa_link_fanout(scs_m, from, to, kind)
    if argn(2) < 4 | and(kind <> ["data", "event"]) then
        error("vexa_link_fanout: kind must be ""data"" or ""event""");
    end
    if size(from, "*") <> 2 | size(to, 2) <> 2 | size(to, 1) < 1 then
        error("vexa_link_fanout: from is [block, port] and to has one row [block, port] per destination");
    end
    event = kind == "event";
    // Draws the paths (a list, all from the point where the link from source, a [block, port, 0]
    // link end, has come along sofar) to the destinations ids: along their common part as one
    // link, then through a split block where they part.
    function scs_m = emit(scs_m, source, sofar, paths, ids)
        while %t
            if size(paths) == 1 then
                scs_m = lnk(scs_m, source, [to(ids, :), 1], [sofar; paths(1)]);
                return
            end
            here = paths(1)(1, :);
            // each path's first direction and how far it goes; a path ending here (blocks on
            // top of each other) goes its own way
            dirs = []; len = [];
            for k = 1:size(paths)
                if size(paths(k), 1) == 1 then
                    dirs = [dirs; 0, 0, k]; len = [len; 0];
                else
                    d = paths(k)(2, :) - here;
                    dirs = [dirs; sign(d), 0]; len = [len; max(abs(d))];
                end
            end
            [groups, first] = unique(dirs, "r");
            if size(groups, 1) > 1 then
                break
            end
            [step, nearest] = min(len);      // together as far as the nearest turn
            here = paths(nearest)(2, :);
            for k = 1:size(paths)
                pk = paths(k);
                if len(k) == step then
                    pk(1, :) = [];
                else
                    pk(1, :) = here;
                end
                paths(k) = pk;
            end
            sofar = [sofar; here];
        end
        cap = 3; if event then cap = 2; end
        ng = size(groups, 1);
        [scs_m, s] = split(scs_m, here, min(cap, ng));
        scs_m = lnk(scs_m, source, [s, 1, 1], [sofar; here]);
        for g = 1:ng
            sub = list(); sids = [];
            for k = 1:size(paths)
                // past the split's outputs, the last one feeds another split at the same point
                last = g; if g == cap then last = ng; end
                if or(and(ones(last - g + 1, 1) * dirs(k, :) == groups(g:last, :), "c")) then
                    sub($+1) = paths(k); sids = [sids, ids(k)];
                end
            end
            scs_m = emit(scs_m, [s, g, 0], here, sub, sids);
            if g == cap then
                break
            end
        end
    endfunction
    function [scs_m, s] = split(scs_m, at, nout)
        if event then
            blk = CLKSPLIT_f("define");
        else
            blk = SPLIT_f("define");
            blk.model.out = -ones(nout, 1);
        end
        xy = at; if event then xy = at([2, 1]); end
        blk.graphics.sz = [7, 7];
        blk.graphics.orig = xy - 3.5;
        scs_m.objs($+1) = blk;
        s = size(scs_m.objs);
    endfunction
    function scs_m = lnk(scs_m, a, b, p)
        // p without repeated points or points in the middle of a straight run
        keep = [%t; or(diff(p, 1, 1) <> 0, "c")];
        p = p(keep, :);
        if size(p, 1) == 1 then              // between two splits at one point
            p = [p; p];
        end
        if size(p, 1) > 2 then
            mid = 2:size(p, 1) - 1;
            straight = (p(mid - 1, 1) == p(mid, 1) & p(mid, 1) == p(mid + 1, 1)) | ..
                       (p(mid - 1, 2) == p(mid, 2) & p(mid, 2) == p(mid + 1, 2));
            p(mid(straight), :) = [];
        end
        if event then
            p = p(:, [2, 1]);
            ct = [5, -1];
        else
            ct = [1, 1];
        end
        scs_m.objs($+1) = scicos_link(xx=p(:, 1), yy=p(:, 2), ct=ct, from=a, to=b);
    endfunction
    // [u1 u2 v1 v2] of the block at orig with size sz
    function b = uvbox(orig, sz, event)
        b = [orig(1), orig(1) + sz(1), orig(2), orig(2) + sz(2)];
        if event then
            b = b([3, 4, 1, 2]);
        end
    endfunction
    // [u, v] of port k of block o: an output (out %t) or an input, data or event. Xcos spreads
    // the ports of a side evenly and puts each on its grid of 10.
    function q = port(o, k, out, event)
        g = o.graphics; md = o.model;
        if event then
            if out then nports = size(md.evtout, 1); else nports = size(md.evtin, 1); end
            q = [g.orig(2) + bool2s(out) * g.sz(2), g.orig(1) + 10 * round(g.sz(1) * k / (nports + 1) / 10)];
        else
            if out then nports = size(md.out, 1); else nports = size(md.in, 1); end
            q = [g.orig(1) + bool2s(out) * g.sz(1), g.orig(2) + 10 * round(g.sz(2) * k / (nports + 1) / 10)];
        end
    endfunction
    // how many segments of the right-angled path p pass through a box or within 5 of it, but
    // for the ends of the path at the ports
    function hits = crossings(p, boxes)
        hits = 0; c = 5;
        p(1, :) = p(1, :) + 2 * c * sign(p(2, :) - p(1, :));
        p($, :) = p($, :) + 2 * c * sign(p($ - 1, :) - p($, :));
        for k = 1:size(p, 1) - 1
            a = p(k, :); b = p(k + 1, :);
            for j = 1:size(boxes, 1)
                bx = boxes(j, :) + [-c, c, -c, c];
                if min(a(1), b(1)) < bx(2) & max(a(1), b(1)) > bx(1) & ..
                   min(a(2), b(2)) < bx(4) & max(a(2), b(2)) > bx(3) then
                    hits = hits + 1;
                end
            end
        end
    endfunction
    // Each destination's path from the trunk at u = su on, and the cost of them all
    function [branch, total] = routes(su)
        branch = list(); total = 0;
        for d = 1:nd
            dst = scs_m.objs(to(d, 1));
            Q = port(dst, to(d, 2), %f, event);
            b = uvbox(dst.graphics.orig, dst.graphics.sz, event);
            cand = list();
            if Q(1) > su then
                cand($+1) = [su, Q(2); Q];
            end
            // along the gap beside the destination, the source or any block in the way
            for vc = unique([b(3) - m, b(4) + m, src(3) - m, src(4) + m, boxes(:, 3)' - m, boxes(:, 4)' + m])
                cand($+1) = [su, vc; Q(1) - m, vc; Q(1) - m, Q(2); Q];
            end
            best = 0; bestcost = %inf;
            for c = 1:size(cand)
                p = [P; su, P(2); cand(c)];
                cost = 1e6 * crossings(p, boxes) + 1e3 * alongside(p, segs) + ..
                       sum(abs(diff(p(:, 1)))) + sum(abs(diff(p(:, 2))));
                if cost < bestcost then
                    best = c; bestcost = cost;
                end
            end
            branch(d) = cand(best); total = total + bestcost;
        end
    endfunction
    // how many segments of path p run along one of the segments segs, overlapping it
    function hits = alongside(p, segs)
        hits = 0;
        for k = 1:size(p, 1) - 1
            a = p(k, :); b = p(k + 1, :);
            for j = 1:size(segs, 1)
                c = segs(j, 1:2); e = segs(j, 3:4);
                for ax = 1:2                     // both along axis ax, on the same line
                    o = 3 - ax;
                    if a(o) == b(o) & c(o) == e(o) & a(o) == c(o) & ..
                       min(max(a(ax), b(ax)), max(c(ax), e(ax))) > max(min(a(ax), b(ax)), min(c(ax), e(ax))) then
                        hits = hits + 1;
                    end
                end
            end
        end
    endfunction
    n = size(scs_m.objs);
    for k = 1:n
        o = scs_m.objs(k);
        if typeof(o) <> "Link" | (o.ct(2) == -1) <> event then
            continue
        end
        if and(o.from(1:2) == from(:)') then
            error(msprintf("vexa_link_fanout: %s output %d of block %d is already linked", kind, from(2), from(1)));
        end
        for d = 1:size(to, 1)
            if and(o.to(1:2) == to(d, :)) then
                error(msprintf("vexa_link_fanout: %s input %d of block %d is already linked", kind, to(d, 2), to(d, 1)));
            end
        end
    end

    // Geometry in (u, v): u across the ports' side, v along it. Data ports: u = x, v = y; event
    // ports: u = y, v = x, so that both leave in +u and enter from -u.
    m = 20;                                  // gap between a line and the block it turns beside
    boxes = [];                              // [u1 u2 v1 v2] of every block but the splits
    for k = 1:n
        o = scs_m.objs(k);
        if typeof(o) == "Block" & and(o.gui <> ["SPLIT_f", "CLKSPLIT_f"]) then
            boxes = [boxes; uvbox(o.graphics.orig, o.graphics.sz, event)];
        end
    end
    segs = [];                               // [u1 v1 u2 v2] of the segments of the links drawn
    for k = 1:n
        o = scs_m.objs(k);
        if typeof(o) == "Link" & size(o.xx, "*") > 1 then
            q = [o.xx(:), o.yy(:)];
            if event then q = q(:, [2, 1]); end
            segs = [segs; q(1:$-1, :), q(2:$, :)];
        end
    end
    P = port(scs_m.objs(from(1)), from(2), %t, event);
    src = uvbox(scs_m.objs(from(1)).graphics.orig, scs_m.objs(from(1)).graphics.sz, event);
    nd = size(to, 1);
    // The trunk at u = su: of a few places beside the port, the one whose branches cross the
    // fewest blocks, then run along the fewest other links, then are the shortest.
    bestcost = %inf;
    for su = P(1) + m + 10 * (0:4)
        [br, cost] = routes(su);
        if cost < bestcost then
            branch = br; trunk = su; bestcost = cost;
        end
    end
    su = trunk;

    paths = list();
    for d = 1:nd
        p = [P; su, P(2); branch(d)];
        paths(d) = p([%t; or(diff(p, 1, 1) <> 0, "c")], :);
    end
    scs_m = emit(scs_m, [from(1), from(2), 0], P, paths, 1:nd);
endfunction
