// Opens Xcos with the toolbox loaded, the "vexa" palette, and a diagram holding the six blocks
// with their parameters on their faces. Run by docs/screenshots.sh, which takes the picture. The
// diagram is opened from a saved file ($VEXA_SHOT_DIAGRAM): some hosts draw a diagram handed to
// xcos() as a structure on an empty canvas.
loadXcosLibs(); loadScicos();
exec(getenv("VEXA_TOOLBOX") + "/loader.sce", -1);
// block with its dialog values at xy (top left corner, Xcos's units: y downwards), in Xcos's size
function scs_m = put(scs_m, gui, exprs, xy)
    execstr("blk = " + gui + "(""define"");");
    blk.graphics.exprs = exprs;
    execstr("blk = " + gui + "(""set"", blk);");
    blk.graphics.sz = 20 * blk.graphics.sz;
    blk.graphics.orig = xy;
    scs_m.objs($+1) = blk;
endfunction
prot = funcprot(); funcprot(0);
scicos_getvalue = setvalue;
funcprot(prot);
%scicos_context = struct(); %scicos_prob = %f; needcompile = 0;
scs_m = scicos_diagram();
scs_m.props.title = "vexa blocks";
scs_m = put(scs_m, "SampleCLK", ["0.01"; "0"], [20, 40]);
scs_m = put(scs_m, "SOFT_RT", ["0"; "2"; "1"; "10"; "200"; "0"; "1"], [110, 20]);
scs_m = put(scs_m, "IIR_FILTER", ["1"; "64"; "[0.1875, 0.375, 0.1875]"; "[1, -0.5, 0.25]"; "1"; "0"; ""], [320, 30]);
scs_m = put(scs_m, "SER2PAR", ["1"; "64"], [170, 160]);
scs_m = put(scs_m, "PAR2SER", ["1"; "64"], [440, 160]);
scs_m = put(scs_m, "SOCKET_EXCHANGE", ["4"; "127.0.0.1"; "2602"; "2"; "0"; "8"], [110, 280]);
scs_m = put(scs_m, "SOCKET_RECEIVE", ["16"; "sim-server.lab.example.org"; "2602"; "2"; "0"], [380, 280]);
scs_m = vexa_link_fanout(scs_m, [1, 1], [2, 1], "event");
scs_m = vexa_link_fanout(scs_m, [4, 1], [3, 1], "data");
scs_m = vexa_link_fanout(scs_m, [3, 1], [5, 1], "data");
f = getenv("VEXA_SHOT_DIAGRAM");
xcosDiagramToScilab(f, scs_m);
xcos(f);
mputl("ready", getenv("VEXA_SHOT_READY"));
