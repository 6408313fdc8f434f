// Puts every output port linked to more than one input behind a chain of split blocks
// (SPLIT_f for data, CLKSPLIT_f for events), in this diagram and the superblocks inside it.
function diag = vexa_sa_split_fanouts(diag)
    n = size(diag.objs);
    for i = 1:n
        o = diag.objs(i);
        if typeof(o) == "Block" & or(o.model.sim == ["super", "csuper"]) then
            o.model.rpar = vexa_sa_split_fanouts(o.model.rpar);
            diag.objs(i) = o;
        end
    end
    done = [];
    for i = 1:n
        l = diag.objs(i);
        if typeof(l) <> "Link" then continue, end
        key = [l.from(1), l.from(2), l.ct(2)];
        if done <> [] then
            if or(and(done == ones(size(done, 1), 1) * key, "c")) then continue, end
        end
        done = [done; key];
        group = [];
        for j = i:n
            m = diag.objs(j);
            if typeof(m) == "Link" & and([m.from(1), m.from(2), m.ct(2)] == key) then
                group = [group, j];
            end
        end
        if size(group, "*") < 2 then continue, end
        if key(3) == 1 then gui = "SPLIT_f"; else gui = "CLKSPLIT_f"; end
        src = [key(1), key(2), 0];
        for g = 1:size(group, "*") - 1
            execstr("s = " + gui + "(""define"");");
            if key(3) == 1 then s.model.out = [-1; -1]; s.model.out2 = [-2; -2]; s.model.outtyp = [1; 1]; end
            diag.objs($+1) = s; ks = size(diag.objs);
            diag.objs($+1) = scicos_link(xx=[0;0], yy=[0;0], ct=[diag.objs(group(g)).ct], from=src, to=[ks, 1, 1]);
            lin = size(diag.objs);
            m = diag.objs(group(g)); m.from = [ks, 1, 0]; diag.objs(group(g)) = m;
            if g == size(group, "*") - 1 then
                m = diag.objs(group(g + 1)); m.from = [ks, 2, 0]; diag.objs(group(g + 1)) = m;
            end
            src = [ks, 2, 0];
        end
    end
endfunction
