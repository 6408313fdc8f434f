// The "set" job of both socket blocks, their dialog (vexa_socket_define: their "define"). The
// exchange block pipelines (a window of samples in flight, an input port); the receive block
// does neither. Defaults, limits and where each value lies in model.ipar come from
// vexa_socket_params(), which the build writes from the library's own header.
//
// Dialog values (graphics.exprs): [nsamp; host; port; connect time-out s; answer time-out s;
// window (exchange block only; 0: nsamp); reconnect every s; poll before sleeping us];
// model.ipar = nsamp when every other value is its default, otherwise [nsamp; port; connect ms;
// window (1 for the receive block); answer ms; n; the n bytes of the host, one per integer; then
// reconnect ms and poll us, as far as not 0].
function x = vexa_socket_set(name, x)
    p = vexa_socket_params();
    pipelined = name == "SOCKET_EXCHANGE";
    graphics = x.graphics; model = x.model; exprs = graphics.exprs;
    connect_s = string(p.connect_ms / 1000);
    max_connect_s = p.max_connect_ms / 1000;
    max_answer_s = p.max_answer_ms / 1000;
    max_reconnect_s = p.max_reconnect_ms / 1000;
    window_label = "Samples in flight (window, 1 = lock step, 0 = all)";
    labels = ["Samples per update"; "Peer host (name or address)"; "Peer port"; ..
              "Connect time-out (s)"; "Answer time-out (s, 0 = none)"];
    types = list("intvec",1, "str",1, "intvec",1, "vec",1, "vec",1);
    defaults = ["1"; p.host; string(p.port); connect_s; "0"];
    if pipelined then
        what = "Sends every input sample to the peer and outputs its answer";
        labels = [labels; window_label];
        types($+1) = "vec"; types($+1) = 1;
        defaults = [defaults; "1"];
    else
        what = "Outputs the samples that the peer sends";
    end
    labels = [labels; "Reconnect every (s, 0 = never)"; "Poll for the answer before sleeping (us, 0 = never)"];
    types($+1) = "vec"; types($+1) = 1; types($+1) = "vec"; types($+1) = 1;
    defaults = [defaults; "0"; "0"];
    // values before the tail, which is stored only as far as it is not 0
    fixed = size(defaults, "*") - p.tail;
    // Blocks saved before the connection could be chosen hold nsamp alone.
    if size(exprs, "*") < size(defaults, "*") then
        exprs = [exprs(:); defaults(size(exprs, "*")+1:$)];
    end
    window = 1;
    while %t do
        title_lines = [msprintf(gettext("Set %s block parameters"), name); " "; what; ..
                       "The samples carry no authentication: connect only to peers you trust."; " "];
        if pipelined then
            [ok,nsamp,host,port,tconnect,tanswer,window,treconnect,spin,exprs]=scicos_getvalue(title_lines, labels, types, exprs);
        else
            [ok,nsamp,host,port,tconnect,tanswer,treconnect,spin,exprs]=scicos_getvalue(title_lines, labels, types, exprs);
        end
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
        elseif host == "" | size(codes, "*") > p.max_host_bytes | or(codes <= 32) then
            message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Peer host (name or address)", host); ..
                     msprintf("A host name or an IPv4 or IPv6 address of 1 to %d bytes, without blanks, expected.", p.max_host_bytes)]);
            ok = %f;
        elseif port < 1 | port > p.max_port | port <> int(port) then
            message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Peer port", string(port)); ..
                     msprintf(gettext("Must be in the interval %s."), "[1, " + string(p.max_port) + "]")]);
            ok = %f;
        elseif ~(tconnect >= 0.001 & tconnect <= max_connect_s) then
            message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Connect time-out (s)", string(tconnect)); ..
                     msprintf(gettext("Must be in the interval %s."), "[0.001, " + string(max_connect_s) + "]")]);
            ok = %f;
        elseif ~(tanswer == 0 | (tanswer >= 0.001 & tanswer <= max_answer_s)) then
            message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Answer time-out (s, 0 = none)", string(tanswer)); ..
                     "0 (no limit) or a time in [0.001, " + string(max_answer_s) + "] expected."]);
            ok = %f;
        elseif window < 0 | window > p.max_window | window <> int(window) then
            message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), window_label, string(window)); ..
                     msprintf(gettext("Must be in the interval %s."), "[0, " + string(p.max_window) + "]"); ..
                     "A larger window could fill both directions'' socket buffers and stall against a peer that answers only once it has read everything."]);
            ok = %f;
        elseif ~(treconnect == 0 | (treconnect >= 0.001 & treconnect <= max_reconnect_s)) then
            message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Reconnect every (s, 0 = never)", string(treconnect)); ..
                     "0 (never) or a time in [0.001, " + string(max_reconnect_s) + "] expected."]);
            ok = %f;
        elseif spin < 0 | spin > p.max_spin_us | spin <> int(spin) then
            message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Poll for the answer before sleeping (us, 0 = never)", string(spin)); ..
                     msprintf(gettext("Must be in the interval %s."), "[0, " + string(p.max_spin_us) + "]")]);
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
            if pipelined then
                inputs = ports;
            else
                inputs = list(zeros(0,2), []);
            end
            [model,graphics,ok]=set_io(model,graphics, inputs, ports, 1, []);
        end
        if ok then
            // A block left at every default keeps ipar = nsamp: 127.0.0.1:2602, lock step.
            tail = [round(1000*treconnect); spin];
            if host == p.host & port == p.port & round(1000*tconnect) == p.connect_ms & tanswer == 0 & window == 1 & and(tail == 0) then
                model.ipar = nsamp;
            else
                tail = tail(1:max([find(tail <> 0), 0]));
                ipar = zeros(p.ipar_host, 1);
                ipar(1) = nsamp;
                ipar(p.ipar_port) = port;
                ipar(p.ipar_connect) = round(1000*tconnect);
                ipar(p.ipar_window) = window;
                ipar(p.ipar_answer) = round(1000*tanswer);
                ipar(p.ipar_host) = size(codes, "*");
                model.ipar = [ipar; codes(:); tail];
            end
            // New values left at 0 are not stored: a block saved before they existed
            // keeps its dialog values as they were.
            while size(exprs, "*") > fixed & exprs($) == "0", exprs($) = []; end
            graphics.exprs = exprs;
            graphics.style = vexa_socket_face(name, exprs);
            x.graphics = graphics; x.model = model;
            break
        end
    end
endfunction
