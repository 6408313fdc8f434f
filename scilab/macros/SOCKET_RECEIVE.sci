// Socket receive block: reads the samples that a peer (by default on 127.0.0.1 port 2602, for
// instance vexa-peer in a stream mode) sends, nsamp per activation event; it never sends.
// Dialog values (graphics.exprs): [nsamp; host; port; connect time-out s; answer time-out s;
// reconnect every s; poll before sleeping us]; model.ipar = nsamp when every other value is its
// default, otherwise [nsamp; port; connect ms; 1; answer ms; n; the n bytes of the host, one per
// integer; then reconnect ms and poll us, as far as not 0];
// no input, one output of nsamp x 1 doubles (none when nsamp = 0), one event input.
function [x,y,typ]=SOCKET_RECEIVE(job,arg1,arg2)
    x=[]; y=[]; typ=[];
    select job
    case "set" then
        x=arg1;
        graphics=arg1.graphics; model=arg1.model; exprs=graphics.exprs;
        // Blocks saved before the connection could be chosen hold nsamp alone.
        defaults = ["1"; "127.0.0.1"; "2602"; "2"; "0"; "0"; "0"];
        if size(exprs, "*") < size(defaults, "*") then
            exprs = [exprs(:); defaults(size(exprs, "*")+1:$)];
        end
        while %t do
            [ok,nsamp,host,port,tconnect,tanswer,treconnect,spin,exprs]=scicos_getvalue( ..
                [msprintf(gettext("Set %s block parameters"), "SOCKET_RECEIVE"); " "; ..
                 "Outputs the samples that the peer sends"; ..
                 "The samples carry no authentication: connect only to peers you trust."; " "], ..
                ["Samples per update"; "Peer host (name or address)"; "Peer port"; ..
                 "Connect time-out (s)"; "Answer time-out (s, 0 = none)"; ..
                 "Reconnect every (s, 0 = never)"; "Poll for the answer before sleeping (us, 0 = never)"], ..
                list("intvec",1, "str",1, "intvec",1, "vec",1, "vec",1, "vec",1, "vec",1), exprs);
            if ~ok then break, end
            host = stripblanks(host);
            codes = ascii(host);
            if nsamp < 0 | nsamp <> int(nsamp) then
                message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Samples per update", string(nsamp)); ..
                         gettext("Null or positive integer expected.")]);
                ok = %f;
            elseif nsamp > 2147483647 then
                message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Samples per update", string(nsamp)); ..
                         msprintf(gettext("Must be in the interval %s."), "[0, 2147483647]")]);
                ok = %f;
            elseif host == "" | size(codes, "*") > 255 | or(codes <= 32) then
                message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Peer host (name or address)", host); ..
                         "A host name or an IPv4 or IPv6 address of 1 to 255 bytes, without blanks, expected."]);
                ok = %f;
            elseif port < 1 | port > 65535 | port <> int(port) then
                message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Peer port", string(port)); ..
                         msprintf(gettext("Must be in the interval %s."), "[1, 65535]")]);
                ok = %f;
            elseif ~(tconnect >= 0.001 & tconnect <= 3600) then
                message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Connect time-out (s)", string(tconnect)); ..
                         msprintf(gettext("Must be in the interval %s."), "[0.001, 3600]")]);
                ok = %f;
            elseif ~(tanswer == 0 | (tanswer >= 0.001 & tanswer <= 86400)) then
                message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Answer time-out (s, 0 = none)", string(tanswer)); ..
                         "0 (no limit) or a time in [0.001, 86400] expected."]);
                ok = %f;
            elseif ~(treconnect == 0 | (treconnect >= 0.001 & treconnect <= 3600)) then
                message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Reconnect every (s, 0 = never)", string(treconnect)); ..
                         "0 (never) or a time in [0.001, 3600] expected."]);
                ok = %f;
            elseif spin < 0 | spin > 1000000 | spin <> int(spin) then
                message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Poll for the answer before sleeping (us, 0 = never)", string(spin)); ..
                         msprintf(gettext("Must be in the interval %s."), "[0, 1000000]")]);
                ok = %f;
            end
            if ok then
                // Scicos has no port of 0 samples: with nsamp = 0 the block keeps its connection
                // and event input but has no data port.
                if nsamp > 0 then
                    ports = list([nsamp,1], 1);
                else
                    ports = list(zeros(0,2), []);
                end
                [model,graphics,ok]=set_io(model,graphics, list(zeros(0,2), []), ports, 1, []);
            end
            if ok then
                // ipar = [nsamp; port; connect time-out (ms); window; answer time-out (ms);
                //         host length n; the host's n bytes, one per integer; reconnect (ms);
                //         poll (us)], the last two only as far as they are not 0.
                // A block left at every default keeps ipar = nsamp: 127.0.0.1:2602.
                tail = [round(1000*treconnect); spin];
                if host == "127.0.0.1" & port == 2602 & round(1000*tconnect) == 2000 & tanswer == 0 & and(tail == 0) then
                    model.ipar = nsamp;
                else
                    tail = tail(1:max([find(tail <> 0), 0]));
                    model.ipar = [nsamp; port; round(1000*tconnect); 1; round(1000*tanswer); size(codes, "*"); codes(:); tail];
                end
                // New values left at 0 are not stored: a block saved before they existed
                // keeps its dialog values as they were.
                while size(exprs, "*") > 5 & exprs($) == "0", exprs($) = []; end
                graphics.exprs = exprs;
                graphics.style = vexa_socket_face("SOCKET_RECEIVE", exprs);
                x.graphics = graphics; x.model = model;
                break
            end
        end
    case "define" then
        nsamp = 1;
        model = scicos_model();
        model.sim = list("rt_socketin", 4);
        model.in = []; model.in2 = []; model.intyp = [];
        model.out = nsamp; model.out2 = 1; model.outtyp = 1;
        model.evtin = 1;
        model.evtout = [];
        model.ipar = nsamp;
        model.rpar = [];
        model.blocktype = "d";
        model.dep_ut = [%f %f];
        exprs = string(nsamp);
        x = standard_define([7 3], model, exprs, []);
        x.graphics.style = vexa_socket_face("SOCKET_RECEIVE", exprs);
    end
endfunction
