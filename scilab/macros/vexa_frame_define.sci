// The "define" job of both frame blocks (see vexa_frame_set): one channel of the palette's frame
// length.
function x = vexa_frame_define(name)
    nchan = 1; framelen = vexa_frame_length();
    model = scicos_model();
    if name == "PAR2SER" then
        model.sim = list("rt_par2ser", 4);
        model.in = framelen; model.out = 1;
    else
        model.sim = list("rt_ser2par", 4);
        model.in = 1; model.out = framelen;
    end
    model.in2 = 1; model.intyp = 1;
    model.out2 = 1; model.outtyp = 1;
    model.evtin = 1;
    model.evtout = [];
    model.ipar = [nchan; framelen];
    model.rpar = [];
    model.blocktype = "d";
    model.dep_ut = [%t %f];
    exprs = [string(nchan); string(framelen)];
    x = standard_define([5 3], model, exprs, []);
    x.gui = name; // standard_define names the function that called it
    x.graphics.style = "blockWithLabel;displayedLabel=" + name + "<BR>%1$s x %2$s samples";
endfunction
