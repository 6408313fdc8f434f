// Serial-to-parallel block: nchan scalar input ports, nchan outputs of framelen samples; each
// activation event stores one sample per channel, and full frames are written out at once.
// Dialog values (graphics.exprs): [nchan; framelen]; model.ipar = [nchan; framelen].
function [x,y,typ]=SER2PAR(job,arg1,arg2)
    x=[]; y=[]; typ=[];
    select job
    case "set" then
        x=arg1;
        graphics=arg1.graphics; model=arg1.model; exprs=graphics.exprs;
        while %t do
            [ok,nchan,framelen,exprs]=scicos_getvalue( ..
                [msprintf(gettext("Set %s block parameters"), "SER2PAR"); " "; ..
                 "Serial to parallel: frames gathered one sample per activation event"; " "], ..
                ["Number of channels"; "Frame length (samples per channel)"], ..
                list("intvec",1,"intvec",1), exprs);
            if ~ok then break, end
            if nchan < 1 | nchan <> int(nchan) | nchan > 2^31-1 then
                message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Number of channels", string(nchan)); ..
                         gettext("Strictly positive integer expected.")]);
                ok = %f;
            elseif framelen < 1 | framelen <> int(framelen) | framelen > 2^31-1 then
                message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Frame length", string(framelen)); ..
                         gettext("Strictly positive integer expected.")]);
                ok = %f;
            end
            if ok then
                // one scalar input and one frame output per channel
                [model,graphics,ok]=set_io(model,graphics, ..
                    list(ones(nchan,1)*[1,1], ones(nchan,1)), ..
                    list(ones(nchan,1)*[framelen,1], ones(nchan,1)), 1, []);
            end
            if ok then
                model.ipar = [nchan; framelen];
                graphics.exprs = exprs;
                x.graphics = graphics; x.model = model;
                break
            end
        end
    case "define" then
        nchan = 1; framelen = vexa_frame_length();
        model = scicos_model();
        model.sim = list("rt_ser2par", 4);
        model.in = 1; model.in2 = 1; model.intyp = 1;
        model.out = framelen; model.out2 = 1; model.outtyp = 1;
        model.evtin = 1;
        model.evtout = [];
        model.ipar = [nchan; framelen];
        model.rpar = [];
        model.blocktype = "d";
        model.dep_ut = [%t %f];
        exprs = [string(nchan); string(framelen)];
        x = standard_define([3 2], model, exprs, []);
    end
endfunction
