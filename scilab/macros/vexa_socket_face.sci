// Face of a socket block (SOCKET_EXCHANGE or SOCKET_RECEIVE) for its dialog values exprs:
// samples per update, and the peer and the window where they are not the defaults
// (127.0.0.1:2602, lock step). A block saved with nsamp alone has the defaults.
function style = vexa_socket_face(name, exprs)
    // A value goes on the face as typed unless it could break the style's syntax (; = % <).
    function s = shown(v)
        if regexp(v, "/^[A-Za-z0-9._:\[\]()+*\/ -]+$/") == 1 then
            s = v;
        else
            s = "(set)";
        end
    endfunction
    above = name;
    below = shown(exprs(1)) + " sample(s) per update";
    if size(exprs, "*") >= 3 then
        if exprs(2) <> "127.0.0.1" | exprs(3) <> "2602" then
            above = [above; "peer " + shown(exprs(2)) + " port " + shown(exprs(3))];
        end
    end
    if name == "SOCKET_EXCHANGE" & size(exprs, "*") >= 6 then
        if exprs(6) <> "1" then
            below = [below; "window " + shown(exprs(6))];
        end
    end
    if name == "SOCKET_EXCHANGE" then
        // an empty middle line for the port labels, as many lines above it as below
        while size(above, "*") < size(below, "*"), above = [""; above]; end
        while size(below, "*") < size(above, "*"), below = [below; ""]; end
        lines = [above; ""; below];
    else
        lines = [above; below];
    end
    style = "blockWithLabel;displayedLabel=" + strcat(lines, "<BR>");
endfunction
