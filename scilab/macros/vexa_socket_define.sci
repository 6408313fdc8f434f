// The "define" job of both socket blocks (see vexa_socket_set): a new block of one sample per
// update, at every default (ipar = nsamp).
function x = vexa_socket_define(name)
    nsamp = 1;
    model = scicos_model();
    model.out = nsamp; model.out2 = 1; model.outtyp = 1;
    model.evtin = 1;
    model.evtout = [];
    model.ipar = nsamp;
    model.rpar = [];
    model.blocktype = "d";
    exprs = string(nsamp);
    if name == "SOCKET_EXCHANGE" then
        model.sim = list("rt_socket", 4);
        model.in = nsamp; model.in2 = 1; model.intyp = 1;
        model.dep_ut = [%t %f];
        x = standard_define([7 4], model, exprs, []);
        x.graphics.in_label = "sent";
        x.graphics.out_label = "answer";
    else
        model.sim = list("rt_socketin", 4);
        model.in = []; model.in2 = []; model.intyp = [];
        model.dep_ut = [%f %f];
        x = standard_define([7 3], model, exprs, []);
    end
    x.gui = name; // standard_define names the function that called it
    x.graphics.style = vexa_socket_face(name, exprs);
endfunction
