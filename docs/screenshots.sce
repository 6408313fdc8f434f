// Opens Xcos with the toolbox loaded, the "vexa" palette, and a diagram holding the six blocks
// with their parameters on their faces. Run by docs/screenshots.sh, which takes the picture.
loadXcosLibs(); loadScicos();
exec(getenv("VEXA_TOOLBOX") + "/loader.sce", -1);
function scs_m = put(scs_m, gui, exprs, xy)
    execstr("blk = " + gui + "(""define"");");
    blk.graphics.exprs = exprs;
    execstr("blk = " + gui + "(""set"", blk);");
    blk.graphics.orig = xy;
    scs_m.objs($+1) = blk;
endfunction
prot = funcprot(); funcprot(0);
scicos_getvalue = setvalue;
funcprot(prot);
%scicos_context = struct(); %scicos_prob = %f; needcompile = 0;
scs_m = scicos_diagram();
scs_m.props.title = "vexa blocks";
scs_m = put(scs_m, "SampleCLK", ["0.01"; "0"], [40, 0]);
scs_m = put(scs_m, "SOFT_RT", ["0"; "2"; "1"; "10"; "200"; "0"; "1"], [140, -20]);
scs_m = put(scs_m, "IIR_FILTER", ["1"; "64"; "[0.1875, 0.375, 0.1875]"; "[1, -0.5, 0.25]"; "1"; "0"; ""], [340, -10]);
scs_m = put(scs_m, "SER2PAR", ["1"; "64"], [200, -150]);
scs_m = put(scs_m, "PAR2SER", ["1"; "64"], [480, -150]);
scs_m = put(scs_m, "SOCKET_EXCHANGE", ["4"; "127.0.0.1"; "2602"; "2"; "0"; "8"], [140, -300]);
scs_m = put(scs_m, "SOCKET_RECEIVE", ["16"; "sim-server.lab.example.org"; "2602"; "2"; "0"], [420, -280]);
scs_m.objs($+1) = scicos_link(xx=[], yy=[], ct=[5, -1], from=[1, 1, 0], to=[2, 1, 1]);
scs_m.objs($+1) = scicos_link(xx=[], yy=[], ct=[1, 1], from=[4, 1, 0], to=[3, 1, 1]);
scs_m.objs($+1) = scicos_link(xx=[], yy=[], ct=[1, 1], from=[3, 1, 0], to=[5, 1, 1]);
xcos(scs_m);
mputl("ready", getenv("VEXA_SHOT_READY"));
