// IIR filter block: on each activation event filters the nsamp samples of input port 1 into
// output port 1, once forward or forward and backward (zero phase), history carried over.
// Dialog values (graphics.exprs): [nchan; nsamp; order; numerator; denominator; zerophase],
// numerator and denominator in ascending powers of z with order + 1 coefficients each, the
// denominator normalised so that its coefficient of z^order is 1.
// model.ipar = [nchan; nsamp; order; zerophase], model.rpar = [numerator; denominator].
function [x,y,typ]=IIR_FILTER(job,arg1,arg2)
    x=[]; y=[]; typ=[];
    select job
    case "set" then
        x=arg1;
        graphics=arg1.graphics; model=arg1.model; exprs=graphics.exprs;
        while %t do
            [ok,nchan,nsamp,order,num,den,zerophase,exprs]=scicos_getvalue( ..
                [msprintf(gettext("Set %s block parameters"), "IIR_FILTER"); " "; ..
                 "IIR filter H(z) = N(z)/D(z) on blocks of samples (channel 1 is filtered)"; " "], ..
                ["Number of channels (1 or 2)"; "Samples per activation"; "Filter order (0 to 19)"; ..
                 "Numerator N(z), ascending powers of z"; ..
                 "Denominator D(z), ascending powers of z, last coefficient 1"; ..
                 "Zero phase (1: forward and backward, 0: forward only)"], ..
                list("intvec",1,"intvec",1,"intvec",1,"vec",-1,"vec",-1,"intvec",1), exprs);
            if ~ok then break, end
            if nchan <> int(nchan) | nchan < 1 | nchan > 2 then
                message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Number of channels", string(nchan)); ..
                         msprintf(gettext("Must be in the interval %s."), "[1, 2]")]);
                ok = %f;
            elseif nsamp <> int(nsamp) | nsamp < 1 | nsamp > 2^31-1 then
                message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Samples per activation", string(nsamp)); ..
                         gettext("Strictly positive integer expected.")]);
                ok = %f;
            elseif order <> int(order) | order < 0 | order > 19 then
                message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Filter order", string(order)); ..
                         msprintf(gettext("Must be in the interval %s."), "[0, 19]")]);
                ok = %f;
            elseif size(num, "*") <> order + 1 then
                message([msprintf(gettext("Wrong size for ''%s'' parameter: %d."), "Numerator", size(num, "*")); ..
                         msprintf("Must hold order + 1 = %d coefficients.", order + 1)]);
                ok = %f;
            elseif size(den, "*") <> order + 1 then
                message([msprintf(gettext("Wrong size for ''%s'' parameter: %d."), "Denominator", size(den, "*")); ..
                         msprintf("Must hold order + 1 = %d coefficients.", order + 1)]);
                ok = %f;
            elseif zerophase <> 0 & zerophase <> 1 then
                message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Zero phase", string(zerophase)); ..
                         msprintf(gettext("Must be in the interval %s."), "[0, 1]")]);
                ok = %f;
            end
            if ok then
                // nchan input and output ports of nsamp samples; only the first pair is filtered
                [model,graphics,ok]=set_io(model,graphics, ..
                    list(ones(nchan,1)*[nsamp,1], ones(nchan,1)), ..
                    list(ones(nchan,1)*[nsamp,1], ones(nchan,1)), 1, []);
            end
            if ok then
                model.ipar = [nchan; nsamp; order; zerophase];
                model.rpar = [num(:); den(:)];
                graphics.exprs = exprs;
                x.graphics = graphics; x.model = model;
                break
            end
        end
    case "define" then
        // second-order low-pass, unit gain at DC
        nchan = 1; nsamp = 64; order = 2; zerophase = 0;
        num = [0.1875; 0.375; 0.1875]; den = [0.25; -0.5; 1];
        model = scicos_model();
        model.sim = list("rt_filtfilt", 4);
        model.in = nsamp; model.in2 = 1; model.intyp = 1;
        model.out = nsamp; model.out2 = 1; model.outtyp = 1;
        model.evtin = 1;
        model.evtout = [];
        model.ipar = [nchan; nsamp; order; zerophase];
        model.rpar = [num; den];
        model.blocktype = "d";
        model.dep_ut = [%t %f];
        exprs = [string(nchan); string(nsamp); string(order); ..
                 "[" + strcat(string(num'), ", ") + "]"; "[" + strcat(string(den'), ", ") + "]"; ..
                 string(zerophase)];
        x = standard_define([6 3], model, exprs, []);
        x.graphics.style = "blockWithLabel;displayedLabel=IIR_FILTER<BR>order %3$s<BR>%2$s samples";
        x.graphics.in_label = "u";
        x.graphics.out_label = "y";
    end
endfunction
