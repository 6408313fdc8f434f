// Diagrams whose superblock becomes a standalone program (vexa_standalone), one for each demo:
// the demo's computation inside superblock 1, fed from outside by its clock and sources, each
// input and output of the superblock recorded with TOWS_c (VEXA_SA_IN<k>, VEXA_SA_OUT<k>) so that
// the program can be fed the same inputs and compared with the simulation.
// Defines vexa_sa_demo_diagram(name) -> scs_m for name in vexa_sa_demo_names. Needs the Scicos
// libraries and the toolbox loaded.

vexa_sa_demo_names = ["paced_loop", "iir_frames", "socket_exchange"];

function scs_m = vexa_sa_demo_diagram(name)
    function d = put(d, gui, exprs)
        execstr("blk = " + gui + "(""define"");");
        if exprs <> [] then blk.graphics.exprs = exprs; end
        blk.graphics.sz = [40 40];
        blk.graphics.orig = [60 * size(d.objs), 0];
        d.objs($+1) = blk;
    endfunction
    // output op of block b1 to input ip of each block in b2 (one port, or one per block)
    function d = data(d, b1, op, b2, ip)
        d = vexa_link_fanout(d, [b1, op], [b2(:), ip(:) .* ones(b2(:))], "data");
    endfunction
    function d = event(d, b1, op, b2, ip)
        d = vexa_link_fanout(d, [b1, op], [b2(:), ip(:) .* ones(b2(:))], "event");
    endfunction
    // the superblock holding diagram d, with nin inputs and nout outputs
    function blk = super(d, nin, nout)
        blk = SUPER_f("define");
        blk.model.rpar = d;
        blk.model.in = -ones(nin, 1); blk.model.in2 = -2 * ones(nin, 1); blk.model.intyp = ones(nin, 1);
        blk.model.out = -ones(nout, 1); blk.model.out2 = -2 * ones(nout, 1); blk.model.outtyp = ones(nout, 1);
        blk.model.evtin = 1;
        blk.graphics.pin = zeros(nin, 1); blk.graphics.pout = zeros(nout, 1); blk.graphics.pein = 0;
        blk.graphics.sz = [60 60];
    endfunction
    // outer diagram: superblock 1 and its clock (2), linked by vexa_sa_demo_io with the rest
    function scs_m = around(sb, T, tf)
        scs_m = scicos_diagram();
        scs_m.props.title = sb.model.rpar.props.title;
        scs_m.props.tf = tf;
        scs_m.objs(1) = sb;
        scs_m = put(scs_m, "SampleCLK", [string(T); "0"]);
    endfunction

    d = scicos_diagram();
    select name
    case "paced_loop" then
        // SOFT_RT paces the loop at 10 ms; the superblock also counts its steps and scales its
        // input: output 1 = [step count; 0.5 u + 1], output 2 = [step time; slack] (seconds).
        d.props.title = "paced_loop";
        d = put(d, "CLKINV_f", "1");                                         // 1
        d = put(d, "SOFT_RT", ["0"; "2"; "1"; "10"; "200"; "0"; "0"]);       // 2
        d = put(d, "IN_f", "1");                                             // 3
        d = put(d, "GAINBLK", ["0.5"; "0"]);                                 // 4
        d = put(d, "CONST_m", "1");                                          // 5
        d = put(d, "SUMMATION", ["1"; "[1;1]"; "0"]);                        // 6
        d = put(d, "Modulo_Count", ["0"; "1000000"]);                        // 7
        d = put(d, "MUX", "2");                                              // 8
        d = put(d, "OUT_f", "1");                                            // 9
        d = put(d, "MUX", "2");                                              // 10
        d = put(d, "OUT_f", "2");                                            // 11
        d = event(d, 1, 1, [2, 7], 1);
        d = data(d, 3, 1, 4, 1);
        d = data(d, 4, 1, 6, 1);
        d = data(d, 5, 1, 6, 2);
        d = data(d, 7, 1, 8, 1);
        d = data(d, 6, 1, 8, 2);
        d = data(d, 8, 1, 9, 1);
        d = data(d, 2, 2, 10, 1);
        d = data(d, 2, 3, 10, 2);
        d = data(d, 10, 1, 11, 1);
        T = 0.01;
        scs_m = around(super(d, 1, 2), T, 5);
        scs_m = put(scs_m, "GENSIN_f", ["1"; string(2*%pi); "0"]);           // the input
        scs_m = vexa_sa_demo_io(scs_m, size(scs_m.objs), 2);
    case "iir_frames" then
        // A noisy sine gathered into frames of L samples, low-pass filtered by IIR_FILTER at
        // every frame (a frequency divider on the sample clock), played out again.
        d.props.title = "iir_frames";
        d.props.context = ["L = 64"];
        d = put(d, "CLKINV_f", "1");                                         // 1
        d = put(d, "IN_f", "1");                                             // 2
        d = put(d, "SER2PAR", ["1"; "L"]);                                   // 3
        d = put(d, "freq_div", []);                                          // 4
        d = put(d, "IIR_FILTER", ["1"; "L"; "[0.0201, 0.0402, 0.0201]"; "[0.6414, -1.561, 1]"; "0"; "0"; ""]); // 5
        d = put(d, "PAR2SER", ["1"; "L"]);                                   // 6
        d = put(d, "OUT_f", "1");                                            // 7
        fd = d.objs(4);
        for i = 1:size(fd.model.rpar.objs)
            o = fd.model.rpar.objs(i);
            if typeof(o) == "Block" & o.gui == "Modulo_Count" then
                o.graphics.exprs = ["L-1"; "L"];                              // phase, division factor
                fd.model.rpar.objs(i) = o;
            end
        end
        d.objs(4) = fd;
        d = event(d, 1, 1, [3, 4, 6], 1);
        d = event(d, 4, 1, 5, 1);
        d = data(d, 2, 1, 3, 1);
        d = data(d, 3, 1, 5, 1);
        d = data(d, 5, 1, 6, 1);
        d = data(d, 6, 1, 7, 1);
        T = 0.005;
        scs_m = around(super(d, 1, 1), T, 40 * 64 * T - T / 2);
        b = size(scs_m.objs);
        scs_m = put(scs_m, "GENSIN_f", ["1"; string(2*%pi*3); "0"]);         // b+1
        scs_m = put(scs_m, "RAND_m", ["1"; "0"; "-0.3"; "0.6"; "[12345 67890]"]); // b+2: uniform noise
        scs_m = put(scs_m, "SUMMATION", []);                                 // b+3: the input
        scs_m = data(scs_m, b + 1, 1, b + 3, 1);
        scs_m = data(scs_m, b + 2, 1, b + 3, 2);
        scs_m = vexa_sa_demo_io(scs_m, b + 3, 1, b + 2);
    case "socket_exchange" then
        // A sine sent sample by sample to vexa-peer (on 127.0.0.1:2602) at 20 ms steps paced by
        // SOFT_RT; output 1 is the peer's answer.
        d.props.title = "socket_exchange";
        d = put(d, "CLKINV_f", "1");                                         // 1
        d = put(d, "IN_f", "1");                                             // 2
        d = put(d, "SOCKET_EXCHANGE", "1");                                  // 3
        d = put(d, "OUT_f", "1");                                            // 4
        d = put(d, "SOFT_RT", ["0"; "2"; "1"; "20"; "200"; "0"; "0"]);       // 5
        d = event(d, 1, 1, [3, 5], 1);
        d = data(d, 2, 1, 3, 1);
        d = data(d, 3, 1, 4, 1);
        T = 0.02;
        scs_m = around(super(d, 1, 1), T, 4);
        scs_m = put(scs_m, "GENSIN_f", ["1"; string(2*%pi); "0"]);           // the input
        scs_m = vexa_sa_demo_io(scs_m, size(scs_m.objs), 1);
    else
        error(msprintf("vexa_sa_demo_diagram: no demo named ""%s""", name));
    end
endfunction

// Links the sources to the superblock's inputs, records every input and output, and links the
// clock (block 2) to the superblock, the recorders and the blocks in clocked.
function scs_m = vexa_sa_demo_io(scs_m, sources, nout, clocked)
    function d = put(d, gui, exprs)
        execstr("blk = " + gui + "(""define"");");
        blk.graphics.exprs = exprs;
        blk.graphics.sz = [40 40];
        d.objs($+1) = blk;
    endfunction
    if argn(2) < 4 then clocked = []; end
    clocked = [1; clocked(:)];
    for k = 1:size(sources, "*")
        scs_m = put(scs_m, "TOWS_c", ["100000"; "VEXA_SA_IN" + string(k); "0"]);
        r = size(scs_m.objs);
        scs_m = vexa_link_fanout(scs_m, [sources(k), 1], [1, k; r, 1], "data");
        clocked = [clocked; r];
    end
    for k = 1:nout
        scs_m = put(scs_m, "TOWS_c", ["100000"; "VEXA_SA_OUT" + string(k); "0"]);
        r = size(scs_m.objs);
        scs_m = vexa_link_fanout(scs_m, [1, k], [r, 1], "data");
        clocked = [clocked; r];
    end
    scs_m = vexa_link_fanout(scs_m, [2, 1], [clocked, ones(clocked)], "event");
endfunction
