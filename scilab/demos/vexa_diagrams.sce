// The demo diagrams, built from the toolbox's own blocks so that they never drift from them.
// Defines vexa_demo_diagram(name) -> scs_m for name in vexa_demo_names. Needs the Scicos libraries
// and the toolbox loaded. builder_docs.sce saves each one as demos/<name>.zcos; every diagram
// also records its signals with TOWS_c (variables VEXA_*) so that it can be checked by script.

vexa_demo_names = ["paced_loop", "iir_frames", "socket_exchange"];

function scs_m = vexa_demo_diagram(name)
    // block at grid position [column, row] with its dialog values, in Xcos's units (y downwards)
    function scs_m = put(scs_m, gui, exprs, pos)
        execstr("blk = " + gui + "(""define"");");
        if exprs <> [] then
            blk.graphics.exprs = exprs;
        end
        blk.graphics.sz = 20 * blk.graphics.sz;
        blk.graphics.orig = [40 + 220 * pos(1), 40 + 130 * pos(2)];
        scs_m.objs($+1) = blk;
    endfunction
    // output op of block b1 to the [block, input] rows of to, through split blocks if several
    function scs_m = data(scs_m, b1, op, to)
        scs_m = vexa_link_fanout(scs_m, [b1, op], to, "data");
    endfunction
    function scs_m = event(scs_m, b1, op, to)
        scs_m = vexa_link_fanout(scs_m, [b1, op], to, "event");
    endfunction
    function s = scope(ymin, ymax, period, buffer)            // CSCOPE dialog values
        s = ["1 3 5 7 9 11 13 15"; "-1"; "[]"; "[600;400]"; string(ymin); string(ymax); ..
             string(period); string(buffer); "0"; ""];
    endfunction

    scs_m = scicos_diagram();
    select name
    case "paced_loop" then
        // SOFT_RT paces a 10 ms clock against the wall clock; the scope shows the step time and
        // the slack (seconds) against the 10 ms period.
        T = 0.01;
        scs_m.props.title = "vexa: paced loop";
        scs_m.props.tf = 5;
        scs_m = put(scs_m, "SampleCLK", [string(T); "0"], [0, 0]);             // 1
        scs_m = put(scs_m, "SOFT_RT", ["0"; "2"; "1"; "10"; "200"; "0"; "0"], [0, 1]);  // 2: 200 us spin
        scs_m = put(scs_m, "MUX", "2", [1, 1]);                                // 3
        scs_m = put(scs_m, "CSCOPE", scope(-0.002, 0.014, 5, 2000), [2, 1]);  // 4
        scs_m = put(scs_m, "TOWS_c", ["100000"; "VEXA_ELAPSED"; "1"], [1, 0]); // 5
        scs_m = put(scs_m, "TOWS_c", ["100000"; "VEXA_STEP"; "1"], [1, 2]);    // 6
        scs_m = put(scs_m, "TOWS_c", ["100000"; "VEXA_SLACK"; "1"], [1, 3]);   // 7
        scs_m = event(scs_m, 1, 1, [2, 1; 4, 1]);
        scs_m = data(scs_m, 2, 1, [5, 1]);
        scs_m = data(scs_m, 2, 2, [3, 1; 6, 1]);
        scs_m = data(scs_m, 2, 3, [3, 2; 7, 1]);
        scs_m = data(scs_m, 3, 1, [4, 1]);
    case "iir_frames" then
        // A noisy 3 Hz sine gathered into frames of 64 samples, low-pass filtered by IIR_FILTER,
        // played out again: the scope shows the filtered signal, one frame late, against the input.
        T = 0.005; L = 64;
        scs_m.props.title = "vexa: frames through IIR_FILTER";
        scs_m.props.tf = 40 * L * T - T / 2;
        scs_m.props.context = ["T = " + string(T); "L = " + string(L)];
        scs_m = put(scs_m, "SampleCLK", ["T"; "0"], [0, 0]);                   // 1
        scs_m = put(scs_m, "SampleCLK", ["L*T"; "(L-1)*T"], [2, 0]);           // 2: frame complete
        scs_m = put(scs_m, "GENSIN_f", ["1"; string(2*%pi*3); "0"], [0, 1]);   // 3
        scs_m = put(scs_m, "RAND_m", ["1"; "0"; "-0.3"; "0.6"; "[12345 67890]"], [0, 2]); // 4: uniform noise
        scs_m = put(scs_m, "SUMMATION", [], [1, 1]);                           // 5
        scs_m = put(scs_m, "SER2PAR", ["1"; "L"], [2, 1]);                     // 6
        // 7: low-pass at a tenth of the Nyquist frequency, N(z) and D(z) in ascending powers of z
        scs_m = put(scs_m, "IIR_FILTER", ["1"; "L"; "[0.0201, 0.0402, 0.0201]"; "[0.6414, -1.561, 1]"; ..
                                          "0"; "0"; ""], [3, 1]);
        scs_m = put(scs_m, "PAR2SER", ["1"; "L"], [4, 1]);                     // 8
        scs_m = put(scs_m, "MUX", "2", [5, 1]);                                // 9
        scs_m = put(scs_m, "CSCOPE", scope(-1.5, 1.5, 1.6, 4000), [6, 1]);    // 10: 8 windows of 1.6 s
        scs_m = put(scs_m, "TOWS_c", ["100000"; "VEXA_INPUT"; "0"], [2, 2]);   // 11
        scs_m = put(scs_m, "TOWS_c", ["100000"; "VEXA_FILTERED"; "0"], [5, 2]); // 12
        scs_m = event(scs_m, 1, 1, [4, 1; 6, 1; 8, 1; 10, 1; 11, 1; 12, 1]);
        scs_m = event(scs_m, 2, 1, [7, 1]);
        scs_m = data(scs_m, 3, 1, [5, 1]);
        scs_m = data(scs_m, 4, 1, [5, 2]);
        scs_m = data(scs_m, 5, 1, [6, 1; 9, 1; 11, 1]);
        scs_m = data(scs_m, 6, 1, [7, 1]);
        scs_m = data(scs_m, 7, 1, [8, 1]);
        scs_m = data(scs_m, 8, 1, [9, 2; 12, 1]);
        scs_m = data(scs_m, 9, 1, [10, 1]);
    case "socket_exchange" then
        // A 1 Hz sine sent sample by sample to vexa-peer (started as "vexa-peer gain 2"); the scope
        // shows the answers against what was sent. SOFT_RT keeps the exchange at 20 ms per step.
        T = 0.02;
        scs_m.props.title = "vexa: socket exchange with vexa-peer";
        scs_m.props.tf = 4;
        scs_m = put(scs_m, "SampleCLK", [string(T); "0"], [0, 0]);             // 1
        scs_m = put(scs_m, "GENSIN_f", ["1"; string(2*%pi); "0"], [0, 1]);     // 2
        scs_m = put(scs_m, "SOCKET_EXCHANGE", "1", [1, 1]);                    // 3
        scs_m = put(scs_m, "MUX", "2", [2, 1]);                                // 4
        scs_m = put(scs_m, "CSCOPE", scope(-2.5, 2.5, 4, 1000), [3, 1]);      // 5
        scs_m = put(scs_m, "SOFT_RT", ["0"; "2"; "1"; "20"; "200"; "0"; "0"], [1, 3]);  // 6
        scs_m = put(scs_m, "TOWS_c", ["100000"; "VEXA_SENT"; "0"], [1, 2]);    // 7
        scs_m = put(scs_m, "TOWS_c", ["100000"; "VEXA_ANSWER"; "0"], [2, 2]);  // 8
        scs_m = event(scs_m, 1, 1, [3, 1; 5, 1; 6, 1; 7, 1; 8, 1]);
        scs_m = data(scs_m, 2, 1, [3, 1; 4, 1; 7, 1]);
        scs_m = data(scs_m, 3, 1, [4, 2; 8, 1]);
        scs_m = data(scs_m, 4, 1, [5, 1]);
    else
        error(msprintf("vexa_demo_diagram: no demo named ""%s""", name));
    end
endfunction
