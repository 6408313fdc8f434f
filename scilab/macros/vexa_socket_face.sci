// Face of a socket block (SOCKET_EXCHANGE or SOCKET_RECEIVE) for its dialog values exprs:
// samples per update, and the peer and the window where they are not the defaults
// (127.0.0.1:2602, lock step). A block saved with nsamp alone has the defaults.
function style = vexa_socket_face(name, exprs)
    // Characters of the host's label font that fit across the blocks' width of 7 (140 px): a
    // longer host is cut to fit and ends in an ellipsis.
    face_chars = 22;
    // A value goes on the face as typed unless it could break the style's syntax (; = % <).
    function s = shown(v)
        if regexp(v, "/^[A-Za-z0-9._:\[\]()+*\/ -]+$/") == 1 then
            s = v;
        else
            s = "(set)";
        end
    endfunction
    // "host:port", an IPv6 address in brackets, the host cut to what the line leaves it
    function s = peer_line(host, port)
        host = shown(host); port = shown(port);
        if part(host, 1) == "[" & part(host, length(host)) == "]" then
            host = part(host, 2:length(host) - 1);
        end
        brackets = strindex(host, ":") <> [];
        room = face_chars - length("peer :" + port) - 2 * bool2s(brackets);
        if length(host) > room then
            host = part(host, 1:max(room - 1, 1)) + "…";
        end
        if brackets then host = "[" + host + "]"; end
        s = "peer " + host + ":" + port;
    endfunction
    p = vexa_socket_params();
    above = name;
    below = shown(exprs(1)) + " sample(s) per update";
    if size(exprs, "*") >= 3 then
        if exprs(2) <> p.host | exprs(3) <> string(p.port) then
            above = [above; peer_line(exprs(2), exprs(3))];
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
