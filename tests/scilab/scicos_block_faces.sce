// Block faces and port labels: every %n$s of a face names a dialog value the block has, and port
// labels, where a block has them, match its ports, also after the dialog changed the port count.
exec(getenv("VEXA_TEST_HELPERS"), -1);
nfail = 0;
function ok = face_refers_to_exprs(blk)
    [s, e, m] = regexp(blk.graphics.style, "/%([0-9]+)\$s/");
    ok = strindex(blk.graphics.style, "displayedLabel=") <> [];
    for k = 1:size(m, "*")
        n = evstr(part(m(k), 2:length(m(k)) - 2));
        ok = ok & n >= 1 & n <= size(blk.graphics.exprs, "*");
    end
endfunction
// (the host keeps one empty label on a side without ports)
function ok = labels_match_ports(blk)
    g = blk.graphics;
    ok = (and(g.in_label == "") | size(g.in_label, "*") == size(g.pin, "*")) & ..
         (and(g.out_label == "") | size(g.out_label, "*") == size(g.pout, "*"));
endfunction
// The 'set' job of SOFT_RT run on a block that has been set before (vexa_set starts from define)
function blk = set_again(blk, exprs)
    prot = funcprot(); funcprot(0); scicos_getvalue = setvalue; funcprot(prot);
    %scicos_context = struct(); %scicos_prob = %f; needcompile = 0;
    blk.graphics.exprs = exprs;
    blk = SOFT_RT("set", blk);
endfunction
cases = list( ..
    list("SOFT_RT", ["1"; "1"; "0"; "250"; "0"; "1"; "1"]), ..
    list("IIR_FILTER", ["2"; "16"; "1"; "[0.5, 0.5]"; "[0, 1]"; "1"]), ..
    list("IIR_FILTER", ["4"; "32"; "0.2+0.6*%z+0.2*%z^2"; "%z^2"; "1"; "1"; ""]), ..
    list("PAR2SER", ["3"; "8"]), ..
    list("SER2PAR", ["2"; "5"]), ..
    list("SOCKET_EXCHANGE", ["0"; "localhost"; "2700"; "1"; "0"; "8"]), ..
    list("SOCKET_RECEIVE", ["7"; "127.0.0.1"; "2602"; "2"; "0"]));
try
    for c = cases
        name = c(1);
        execstr("blk = " + name + "(""define"");");
        nfail = vexa_check(nfail, face_refers_to_exprs(blk), name + ": the face shows dialog values it has (" + blk.graphics.style + ")");
        nfail = vexa_check(nfail, labels_match_ports(blk), name + ": port labels match the ports");
        // [3 2], the host's usual size, is too small for a face of two lines
        nfail = vexa_check(nfail, and(blk.graphics.sz >= [5 3]), name + msprintf(": large enough for its face (%gx%g)", blk.graphics.sz(1), blk.graphics.sz(2)));
        [b, rejected] = vexa_set(name, c(2));
        nfail = vexa_check(nfail, ~rejected & b.graphics.exprs == c(2) & face_refers_to_exprs(b) & labels_match_ports(b), ..
                           name + ": after the dialog, the face and the labels still fit (" + strcat(c(2), " ") + ")");
    end
    // the socket blocks name a peer and a window that are not the defaults, and no others
    se = vexa_set("SOCKET_EXCHANGE", ["4"; "localhost"; "2700"; "1"; "0"; "8"]);
    nfail = vexa_check(nfail, strindex(se.graphics.style, "SOCKET_EXCHANGE<BR>peer localhost:2700<BR><BR>4 sample(s) per update<BR>window 8") <> [], ..
                       "SOCKET_EXCHANGE face: " + se.graphics.style);
    // a long host is cut to the blocks' width (22 characters) and ends in an ellipsis; an IPv6
    // address keeps its brackets
    peers = ["sim-server.lab.example.org", "2700", "peer sim-server.…:2700"; ..
             "2001:db8:85a3::8a2e:370:7334", "2602", "peer [2001:db8:…]:2602"; ..
             "::1", "2700", "peer [::1]:2700"; ..
             "abcdefghijkl", "2602", "peer abcdefghijkl:2602"; ..
             "abcdefghijklm", "2602", "peer abcdefghijk…:2602"];
    for name = ["SOCKET_EXCHANGE", "SOCKET_RECEIVE"]
        for k = 1:size(peers, 1)
            exprs = ["4"; peers(k, 1); peers(k, 2); "1"; "0"; "1"];
            if name == "SOCKET_RECEIVE" then exprs = exprs(1:5); end
            b = vexa_set(name, exprs);
            // strsplit on a multi-character separator splits at byte offsets in some Scilab
            // versions, which a face with an ellipsis (three bytes) puts out of step.
            lines = tokens(strsubst(strsubst(b.graphics.style, "blockWithLabel;displayedLabel=", ""), "<BR>", ascii(10)), ascii(10));
            nfail = vexa_check(nfail, or(lines == peers(k, 3)) & max(length(lines)) <= 22, ..
                               msprintf("%s face for the peer %s: %s", name, peers(k, 1), strcat(lines, " | ")));
        end
    end
    sr = vexa_set("SOCKET_RECEIVE", ["16"; "127.0.0.1"; "2602"; "0.5"; "3"]);
    nfail = vexa_check(nfail, strindex(sr.graphics.style, "peer") == [] & strindex(sr.graphics.style, "16 sample(s)") <> [], ..
                       "SOCKET_RECEIVE face at the default peer: " + sr.graphics.style);
    odd = vexa_set("SOCKET_EXCHANGE", ["1"; "a;b=c%d"; "2602"; "2"; "0"; "1"]);
    nfail = vexa_check(nfail, strindex(odd.graphics.style, ";b=") == [] & strindex(odd.graphics.style, "%") == [], ..
                       "a host the face cannot show as typed keeps the style intact: " + odd.graphics.style);
    // IIR_FILTER's face comes from its model: the order of a polynomial filter, the channels
    ff = vexa_set("IIR_FILTER", ["4"; "32"; "0.2+0.6*%z+0.2*%z^2"; "%z^2"; "1"; "1"; ""]);
    nfail = vexa_check(nfail, strindex(ff.graphics.style, "order 2, zero phase<BR>4 x 32 samples") <> [], ..
                       "IIR_FILTER face: " + ff.graphics.style);
    sr = SOFT_RT("define");
    nfail = vexa_check(nfail, and(sr.graphics.out_label == ["elapsed"; "step"; "slack"]), "SOFT_RT outputs: elapsed, step, slack");
    // the wait method by the name the block announces, never by its code
    methods = ["-1", "No Waiting"; "0", "RTC"; "1", "Select"; "2", "NanoSleep"; "3", "HPET"];
    nfail = vexa_check(nfail, strindex(sr.graphics.style, "period 10 ms<BR>NanoSleep") <> [], "SOFT_RT define face: " + sr.graphics.style);
    for k = 1:size(methods, 1)
        b = vexa_set("SOFT_RT", ["0"; methods(k, 1); "1"; "250"; "0"; "0"; "0"]);
        nfail = vexa_check(nfail, strindex(b.graphics.style, "period 250 ms<BR>" + methods(k, 2)) <> [] & ..
                           strindex(b.graphics.style, "method") == [], ..
                           "SOFT_RT face for wait method " + methods(k, 1) + ": " + b.graphics.style);
    end
    // four outputs over a height of 5 lie on the host's grid as evenly as three over 4; the
    // count switched off again gives the define height back
    sr4 = vexa_set("SOFT_RT", ["0"; "2"; "1"; "10"; "200"; "0"; "1"]);
    nfail = vexa_check(nfail, and(sr4.graphics.sz == [8 5]), msprintf("SOFT_RT with four outputs: size %gx%g", sr4.graphics.sz(1), sr4.graphics.sz(2)));
    sr3 = set_again(sr4, ["0"; "2"; "1"; "10"; "200"; "0"; "0"]);
    nfail = vexa_check(nfail, and(sr3.graphics.sz == [8 4]) & size(sr3.model.out, "*") == 3, ..
                       msprintf("SOFT_RT back to three outputs: size %gx%g", sr3.graphics.sz(1), sr3.graphics.sz(2)));
    same = vexa_set("SOFT_RT", ["0"; "1"; "1"; "20"; "0"; "0"; "0"]);
    nfail = vexa_check(nfail, and(same.graphics.sz == [8 4]), "SOFT_RT keeps its size while its outputs stay three");
    sr = vexa_set("SOFT_RT", ["0"; "2"; "1"; "10"; "200"; "0"; "1"]);
    nfail = vexa_check(nfail, and(sr.graphics.out_label == ["elapsed"; "step"; "slack"; "missed"]), ..
                       "SOFT_RT with the count: elapsed, step, slack, missed (" + strcat(sr.graphics.out_label, ", ") + ")");
    sr = vexa_set("SOFT_RT", ["0"; "2"; "1"; "10"]);
    nfail = vexa_check(nfail, and(sr.graphics.out_label == ["elapsed"; "step"; "slack"]), "SOFT_RT saved with four values: three labels");
catch
    nfail = vexa_check(nfail, %f, "unexpected error: " + strcat(lasterror(), " | "));
end
vexa_finish(nfail);
