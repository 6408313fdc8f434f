// Socket receive block: reads the samples that a peer listening on 127.0.0.1 port 2602 (for
// instance vexa-peer in a stream mode) sends, nsamp per activation event; it never sends.
// Dialog values (graphics.exprs): [nsamp]; model.ipar = nsamp;
// no input, one output of nsamp x 1 doubles (none when nsamp = 0), one event input.
function [x,y,typ]=SOCKET_RECEIVE(job,arg1,arg2)
    x=[]; y=[]; typ=[];
    select job
    case "set" then
        x=arg1;
        graphics=arg1.graphics; model=arg1.model; exprs=graphics.exprs;
        while %t do
            [ok,nsamp,exprs]=scicos_getvalue( ..
                [msprintf(gettext("Set %s block parameters"), "SOCKET_RECEIVE"); " "; ..
                 "Outputs the samples that the peer on 127.0.0.1:2602 sends"; " "], ..
                "Samples per update", list("intvec",1), exprs);
            if ~ok then break, end
            if nsamp < 0 | nsamp <> int(nsamp) then
                message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Samples per update", string(nsamp)); ..
                         gettext("Null or positive integer expected.")]);
                ok = %f;
            elseif nsamp > 2147483647 then
                message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Samples per update", string(nsamp)); ..
                         msprintf(gettext("Must be in the interval %s."), "[0, 2147483647]")]);
                ok = %f;
            end
            if ok then
                // Scicos has no port of 0 samples: with nsamp = 0 the block has no output.
                if nsamp > 0 then
                    out = list([nsamp,1], 1);
                else
                    out = list(zeros(0,2), []);
                end
                [model,graphics,ok]=set_io(model,graphics, list(zeros(0,2), []), out, 1, []);
            end
            if ok then
                model.ipar = nsamp;
                graphics.exprs = exprs;
                x.graphics = graphics; x.model = model;
                break
            end
        end
    case "define" then
        nsamp = 1;
        model = scicos_model();
        model.sim = list("rt_socketin", 4);
        model.in = []; model.in2 = []; model.intyp = [];
        model.out = nsamp; model.out2 = 1; model.outtyp = 1;
        model.evtin = 1;
        model.evtout = [];
        model.ipar = nsamp;
        model.rpar = [];
        model.blocktype = "d";
        model.dep_ut = [%f %f];
        exprs = string(nsamp);
        x = standard_define([7 3], model, exprs, []);
        x.graphics.style = "blockWithLabel;displayedLabel=SOCKET_RECEIVE<BR>%1$s sample(s) per update";
    end
endfunction
