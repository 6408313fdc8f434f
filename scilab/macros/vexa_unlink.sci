// Releases every library linked under each of the entry points: a toolbox loaded twice, or a
// library linked by hand, leaves more than one, and each would hold its entry points.
function vexa_unlink(entries)
    for e = entries
        [linked, id] = c_link(e);
        while linked
            ulink(id);
            [linked, id] = c_link(e);
        end
    end
endfunction
