// A superblock of every host block the programs have a stand-in for, in the forms that differ
// (vector constants, a matrix gain, sums with signs and of one input's elements, mux and demux,
// counters, a frequency divider), fed a sine and uniform noise: its program must give the host
// blocks' results to the bit.
function scs_m = vexa_sa_standins_diagram()
    function d = put(d, gui, exprs)
        execstr("blk = " + gui + "(""define"");");
        if exprs <> [] then blk.graphics.exprs = exprs; end
        blk.graphics.sz = [40 40];
        d.objs($+1) = blk;
    endfunction
    // n regular inputs on block b before its dialog is evaluated: the host checks every link
    // against the ports the block has when the link is put in the diagram
    function d = inputs(d, b, n)
        blk = d.objs(b);
        blk.model.in = -ones(n, 1); blk.model.in2 = -2 * ones(n, 1); blk.model.intyp = ones(n, 1);
        blk.graphics.pin = zeros(n, 1);
        d.objs(b) = blk;
    endfunction
    function d = lk(d, ct, b1, op, b2, ip)
        d.objs($+1) = scicos_link(xx=[0;0], yy=[0;0], ct=ct, from=[b1, op, 0], to=[b2, ip, 1]);
    endfunction
    D = [1, 1]; E = [5, -1];
    d = scicos_diagram();
    d = put(d, "CLKINV_f", "1");                                   // 1
    d = put(d, "IN_f", "1");                                       // 2
    d = put(d, "IN_f", "2");                                       // 3
    d = put(d, "CONST", "[1.5; -2.25; 3]");                        // 4
    d = put(d, "MUX", "3");                                        // 5
    d = put(d, "GAINBLK", ["[0.1 0.2 0.3; -1 0.5 2]"; "0"]);       // 6
    d = put(d, "SUMMATION", ["1"; "[1;-1;1]"; "0"]);               // 7
    d = put(d, "CONST_m", "[0.1; 0.2; 0.3]");                      // 8
    d = put(d, "SUMMATION", ["1"; "1"; "0"]);                      // 9
    d = put(d, "DEMUX", "[1;1]");                                    // 10
    d = put(d, "Modulo_Count", ["1"; "3"]);                        // 11
    d = put(d, "freq_div", []);                                    // 12
    d = put(d, "Modulo_Count", ["0"; "5"]);                        // 13
    d = put(d, "MUX", "5");                                        // 14
    d = put(d, "OUT_f", "1");                                      // 15
    d = put(d, "GAINBLK", ["-3"; "0"]);                            // 16: scalar gain
    d = put(d, "OUT_f", "2");                                      // 17
    fd = d.objs(12);
    for i = 1:size(fd.model.rpar.objs)
        o = fd.model.rpar.objs(i);
        if typeof(o) == "Block" & o.gui == "Modulo_Count" then
            o.graphics.exprs = ["1"; "4"];                         // phase, division factor
            fd.model.rpar.objs(i) = o;
        end
    end
    d.objs(12) = fd;
    d = inputs(d, 5, 3); d = inputs(d, 7, 3); d = inputs(d, 14, 5);
    // Outputs that feed several inputs go through split blocks as they are put in.
    d = vexa_link_fanout(d, [2, 1], [5, 1; 5, 3], "data");
    d = vexa_link_fanout(d, [3, 1], [5, 2; 16, 1], "data");
    d = vexa_link_fanout(d, [5, 1], [6, 1; 7, 1], "data");
    d = lk(d, D, 4, 1, 7, 2); d = lk(d, D, 8, 1, 7, 3);
    d = lk(d, D, 7, 1, 9, 1);
    d = lk(d, D, 6, 1, 10, 1);
    d = lk(d, D, 10, 1, 14, 1); d = lk(d, D, 10, 2, 14, 2); d = lk(d, D, 9, 1, 14, 3);
    d = lk(d, D, 11, 1, 14, 4); d = lk(d, D, 13, 1, 14, 5);
    d = lk(d, D, 14, 1, 15, 1);
    d = lk(d, D, 16, 1, 17, 1);
    d = vexa_link_fanout(d, [1, 1], [11, 1; 12, 1], "event"); d = lk(d, E, 12, 1, 13, 1);

    sb = SUPER_f("define");
    sb.model.rpar = d;
    sb.model.in = [-1; -1]; sb.model.in2 = [-2; -2]; sb.model.intyp = [1; 1];
    sb.model.out = [-1; -1]; sb.model.out2 = [-2; -2]; sb.model.outtyp = [1; 1];
    sb.model.evtin = 1;
    sb.graphics.pin = [0; 0]; sb.graphics.pout = [0; 0]; sb.graphics.pein = 0;
    scs_m = scicos_diagram();
    scs_m.props.tf = 1;
    scs_m.objs(1) = sb;
    scs_m = put(scs_m, "SampleCLK", ["0.01"; "0"]);                // 2
    scs_m = put(scs_m, "GENSIN_f", ["2"; "5"; "0.3"]);             // 3
    scs_m = put(scs_m, "RAND_m", ["1"; "0"; "-1"; "2"; "[4242 77]"]); // 4
    scs_m = vexa_sa_demo_io(scs_m, [3, 4], 2, 4);
    scs_m = vexa_sa_split_fanouts(scs_m);                          // the superblock's fan-outs
endfunction
