// The demo diagrams, built from the toolbox's own blocks so that they never drift from them.
// Defines vexa_demo_diagram(name) -> scs_m for name in vexa_demo_names. Needs the Scicos libraries
// and the toolbox loaded. builder_docs.sce saves each one as demos/<name>.zcos; every diagram
// also records its signals with TOWS_c (variables VEXA_*) so that it can be checked by script.
//
// The layout is by hand, in Xcos's units (y downwards, orig the top left corner, a grid of 10):
// blocks whose ports face each other share the port's row, so that links run straight, and the
// fan-outs go through vexa_link_fanout, which routes them at right angles beside the blocks.

vexa_demo_names = ["paced_loop", "iir_frames", "socket_exchange"];

function scs_m = vexa_demo_diagram(name)
    // The dialogs are answered from the values given, as a do_eval does, so that every block's
    // face, ports and model follow them.
    scicos_getvalue = setvalue;
    %scicos_prob = %f; needcompile = 0;
    // block with its dialog values at orig, in Xcos's size or w x h (xy of [] keeps the size)
    function scs_m = put(scs_m, gui, exprs, orig, wh)
        execstr("blk = " + gui + "(""define"");");
        if exprs <> [] then
            blk.graphics.exprs = exprs;
            execstr("blk = " + gui + "(""set"", blk);");
        end
        blk.graphics.sz = 20 * blk.graphics.sz;
        if argn(2) > 4 then
            blk.graphics.sz = wh;
        end
        blk.graphics.orig = orig;
        scs_m.objs($+1) = blk;
    endfunction
    // a line of text (an annotation) with its top left corner at orig
    function scs_m = note(scs_m, txt, orig, wh)
        t = TEXT_f("define");
        t.graphics.exprs = [txt; "2"; "1"];
        t.model.rpar = txt;
        t.graphics.orig = orig;
        t.graphics.sz = wh;
        scs_m.objs($+1) = t;
    endfunction
    // output op of block b1 to the [block, input] rows of to, through split blocks if several
    function scs_m = data(scs_m, b1, op, to)
        scs_m = vexa_link_fanout(scs_m, [b1, op], to, "data");
    endfunction
    function scs_m = event(scs_m, b1, op, to)
        scs_m = vexa_link_fanout(scs_m, [b1, op], to, "event");
    endfunction
    // CSCOPE dialog values: curve colours, y range, time window (s), buffer, activated by its
    // input's events (heritance 1) or by its own event input (0), and the window's title
    function s = scope(colours, ymin, ymax, period, buffer, heritance, title)
        s = [colours; "-1"; "[]"; "[640;400]"; string(ymin); string(ymax); ..
             string(period); string(buffer); string(heritance); title];
    endfunction
    // TOWS_c of the variable var, as wide as its label ("To workspace" over " var [buffer]",
    // in bold) needs
    function scs_m = tows(scs_m, var, inherit, orig)
        buffer = "10000";
        scs_m = put(scs_m, "TOWS_c", [buffer; var; inherit], orig, [vexa_tows_width(var, buffer), 40]);
    endfunction

    scs_m = scicos_diagram();
    select name
    case "paced_loop" then
        // SOFT_RT paces a 10 ms clock against the wall clock; the scope shows the step time and
        // the slack in ms. Opening the scope's window takes about a second after SOFT_RT's
        // initialisation: with the skip policy that costs one late update, not a burst of
        // catch-up updates.
        T = 0.01;
        scs_m.props.title = "vexa: paced loop";
        scs_m.props.tf = 5;
        %scicos_context = struct();
        scs_m = put(scs_m, "SampleCLK", [string(T); "0"], [100, 20]);                        // 1
        // 2: NanoSleep, fixed period of 10 ms, 200 us spin margin, skip missed deadlines
        scs_m = put(scs_m, "SOFT_RT", ["0"; "2"; "1"; "10"; "200"; "1"; "0"], [40, 100]);
        scs_m = tows(scs_m, "VEXA_ELAPSED", "1", [300, 20]);                                  // 3
        scs_m = tows(scs_m, "VEXA_STEP", "1", [300, 80]);                                     // 4
        scs_m = tows(scs_m, "VEXA_SLACK", "1", [300, 180]);                                   // 5
        scs_m = put(scs_m, "MUX", "2", [540, 130]);                                           // 6
        scs_m = put(scs_m, "GAINBLK", "1000", [590, 130]);                                  // 7: s -> ms
        scs_m = put(scs_m, "CSCOPE", scope("1 3 5 7 9 11 13 15", -1, 13, 5, 2000, 1, ..
                    "Step time and slack (ms)"), [700, 130]);                                    // 8
        scs_m = note(scs_m, "Scope: step time (black) and slack (green) in ms, period 10 ms", [540, 210], [300, 20]);
        scs_m = event(scs_m, 1, 1, [2, 1]);
        scs_m = data(scs_m, 2, 1, [3, 1]);
        scs_m = data(scs_m, 2, 2, [6, 1; 4, 1]);
        scs_m = data(scs_m, 2, 3, [6, 2; 5, 1]);
        scs_m = data(scs_m, 6, 1, [7, 1]);
        scs_m = data(scs_m, 7, 1, [8, 1]);
    case "iir_frames" then
        // A noisy 3 Hz sine gathered into frames of 64 samples, low-pass filtered by IIR_FILTER,
        // played out again: the scope shows the filtered signal, one frame late, against the input.
        T = 0.005; L = 64;
        scs_m.props.title = "vexa: frames through IIR_FILTER";
        scs_m.props.tf = 40 * L * T - T / 2;
        scs_m.props.context = ["T = " + string(T); "L = " + string(L)];
        %scicos_context = struct("T", T, "L", L);
        scs_m = put(scs_m, "SampleCLK", ["T"; "0"], [200, 20]);                              // 1
        scs_m = put(scs_m, "SampleCLK", ["L*T"; "(L-1)*T"], [460, 90]);                      // 2: frame complete
        scs_m = put(scs_m, "GENSIN_f", ["1"; string(2*%pi*3); "0"], [40, 180]);              // 3
        scs_m = put(scs_m, "RAND_m", ["1"; "0"; "-0.3"; "0.6"; "[12345 67890]"], [40, 260]); // 4: uniform noise
        scs_m = put(scs_m, "SUMMATION", "[1;1]", [160, 180]);                                // 5
        scs_m = put(scs_m, "SER2PAR", ["1"; "L"], [260, 180]);                               // 6
        // 7: low-pass at a tenth of the Nyquist frequency, N(z) and D(z) in ascending powers of z
        scs_m = put(scs_m, "IIR_FILTER", ["1"; "L"; "[0.0201, 0.0402, 0.0201]"; "[0.6414, -1.561, 1]"; ..
                                          "0"; "0"; ""], [420, 180]);
        scs_m = put(scs_m, "PAR2SER", ["1"; "L"], [600, 180]);                               // 8
        scs_m = put(scs_m, "MUX", "2", [780, 190]);                                          // 9
        scs_m = put(scs_m, "CSCOPE", scope("1 3 5 7 9 11 13 15", -1.5, 1.5, 1.6, 4000, 0, ..
                    "Filtered and input"), [860, 190]);                                        // 10
        scs_m = tows(scs_m, "VEXA_INPUT", "0", [260, 320]);                                  // 11
        scs_m = tows(scs_m, "VEXA_FILTERED", "1", [760, 320]);                               // 12: as PAR2SER
        scs_m = note(scs_m, "Scope: filtered, one frame late (black), and input (green)", [740, 260], [300, 20]);
        scs_m = event(scs_m, 1, 1, [4, 1; 6, 1; 8, 1; 10, 1; 11, 1]);
        scs_m = event(scs_m, 2, 1, [7, 1]);
        scs_m = data(scs_m, 3, 1, [5, 1]);
        scs_m = data(scs_m, 4, 1, [5, 2]);
        scs_m = data(scs_m, 5, 1, [6, 1; 9, 2; 11, 1]);
        scs_m = data(scs_m, 6, 1, [7, 1]);
        scs_m = data(scs_m, 7, 1, [8, 1]);
        scs_m = data(scs_m, 8, 1, [9, 1; 12, 1]);
        scs_m = data(scs_m, 9, 1, [10, 1]);
    case "socket_exchange" then
        // A 1 Hz sine sent sample by sample to vexa-peer (started as "vexa-peer gain 2"); the scope
        // shows the answers against what was sent. SOFT_RT keeps the exchange at 20 ms per step.
        T = 0.02;
        scs_m.props.title = "vexa: socket exchange with vexa-peer";
        scs_m.props.tf = 4;
        %scicos_context = struct();
        scs_m = put(scs_m, "SampleCLK", [string(T); "0"], [250, 20]);                        // 1
        scs_m = put(scs_m, "GENSIN_f", ["1"; string(2*%pi); "0"], [40, 170]);                // 2
        // 3: lock step with the default peer, connecting again every second while the peer is
        // away, so that a peer started (or restarted) during the run is picked up
        scs_m = put(scs_m, "SOCKET_EXCHANGE", ["1"; "127.0.0.1"; "2602"; "2"; "0"; "1"; "1"; "0"], [200, 150]);
        scs_m = put(scs_m, "MUX", "2", [440, 180]);                                          // 4
        scs_m = put(scs_m, "CSCOPE", scope("1 3 5 7 9 11 13 15", -2.5, 2.5, 4, 1000, 0, ..
                    "Answer and sent"), [520, 180]);                                            // 5
        // 6: NanoSleep, 20 ms, 200 us spin margin, skip missed deadlines; its outputs are unused
        scs_m = put(scs_m, "SOFT_RT", ["0"; "2"; "1"; "20"; "200"; "1"; "0"], [620, 100]);
        scs_m = tows(scs_m, "VEXA_SENT", "0", [200, 300]);                                   // 7
        scs_m = tows(scs_m, "VEXA_ANSWER", "1", [440, 300]);                                 // 8: as the exchange
        scs_m = note(scs_m, "Scope: answer of vexa-peer gain 2 (black) and sent (green)", [440, 250], [320, 20]);
        scs_m = event(scs_m, 1, 1, [3, 1; 5, 1; 6, 1; 7, 1]);
        scs_m = data(scs_m, 2, 1, [3, 1; 4, 2; 7, 1]);
        scs_m = data(scs_m, 3, 1, [4, 1; 8, 1]);
        scs_m = data(scs_m, 4, 1, [5, 1]);
    else
        error(msprintf("vexa_demo_diagram: no demo named ""%s""", name));
    end
endfunction

// Width in Xcos's units that a TOWS_c face needs for its label " var [buffer]" in bold: 8 units
// a character (the host's bold face at 100 %) and a margin of 10 either side, in steps of 20 so
// that the event input in the middle sits on the grid
function w = vexa_tows_width(var, buffer)
    w = 20 * ceil((8 * length(" " + var + " [" + buffer + "]") + 20) / 20);
endfunction
