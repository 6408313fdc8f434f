// Puts every output port linked to more than one input behind split blocks, in this diagram and
// the superblocks inside it: the port's links are taken out and the port is linked again to the
// same inputs by vexa_link_fanout, which holds the rules for the split blocks.
function diag = vexa_sa_split_fanouts(diag)
    n = size(diag.objs);
    for i = 1:n
        o = diag.objs(i);
        if typeof(o) == "Block" & or(o.model.sim == ["super", "csuper"]) then
            o.model.rpar = vexa_sa_split_fanouts(o.model.rpar);
            diag.objs(i) = o;
        end
    end
    // the regular and activation links: [index, from block, from port, kind (1 data, -1 event)]
    links = [];
    for i = 1:n
        l = diag.objs(i);
        if typeof(l) == "Link" & or(l.ct(2) == [1, -1]) then
            links = [links; i, l.from(1), l.from(2), l.ct(2)];
        end
    end
    if links == [] then return, end
    [keys, first] = unique(links(:, 2:4), "r");
    fankeys = []; fanto = list(); drop = [];
    for k = 1:size(keys, 1)
        group = links(and(links(:, 2:4) == ones(size(links, 1), 1) * keys(k, :), "c"), 1);
        if size(group, "*") < 2 then continue, end
        to = [];
        for j = group'
            to = [to; diag.objs(j).to(1:2)];
        end
        fankeys = [fankeys; keys(k, :)]; fanto($+1) = to;
        drop = [drop; group];
    end
    if drop == [] then return, end
    // Take the fanned links out (they are links, so only the indices of the objects after them
    // move) and renumber the link ends and the blocks' port references.
    // (the ends are read from the diagram itself: a link taken out of it may lose them)
    newidx = zeros(1, n); kept = 0;
    for i = 1:n
        if ~or(drop == i) then kept = kept + 1; newidx(i) = kept; end
    end
    objs = list();
    for i = find(newidx > 0)
        o = diag.objs(i);
        if typeof(o) == "Link" then
            o.from = diag.objs(i).from; o.to = diag.objs(i).to;
            o.from(1) = vexa_renumber(o.from(1), newidx); o.to(1) = vexa_renumber(o.to(1), newidx);
        elseif typeof(o) == "Block" then
            o.graphics.pin = vexa_renumber(o.graphics.pin, newidx);
            o.graphics.pout = vexa_renumber(o.graphics.pout, newidx);
            o.graphics.pein = vexa_renumber(o.graphics.pein, newidx);
            o.graphics.peout = vexa_renumber(o.graphics.peout, newidx);
        end
        objs($+1) = o;
    end
    diag.objs = objs;
    kinds = ["event", "data"];
    for k = 1:size(fankeys, 1)
        to = fanto(k);
        to(:, 1) = matrix(newidx(to(:, 1)), -1, 1);
        diag = vexa_link_fanout(diag, [newidx(fankeys(k, 1)), fankeys(k, 2)], to, ..
                                kinds(1 + bool2s(fankeys(k, 3) == 1)));
    end
endfunction

// object numbers p (0: none) after the links were renumbered by newidx
function p = vexa_renumber(p, newidx)
    p(p > 0) = newidx(p(p > 0));
endfunction
