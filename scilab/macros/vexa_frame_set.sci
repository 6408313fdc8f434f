// The "set" job of both frame blocks (vexa_frame_define: their "define"). PAR2SER takes frames on
// its inputs and plays them out on scalar outputs; SER2PAR gathers scalar inputs into frames.
// Dialog values (graphics.exprs): [nchan; framelen]; model.ipar = [nchan; framelen].
function x = vexa_frame_set(name, x)
    graphics = x.graphics; model = x.model; exprs = graphics.exprs;
    if name == "PAR2SER" then
        title = "Parallel to serial: one sample of each frame per activation event";
    else
        title = "Serial to parallel: frames gathered one sample per activation event";
    end
    while %t do
        [ok,nchan,framelen,exprs]=scicos_getvalue( ..
            [msprintf(gettext("Set %s block parameters"), name); " "; title; " "], ..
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
            // one port per channel on each side: frames on one, scalars on the other
            frames = list(ones(nchan,1)*[framelen,1], ones(nchan,1));
            scalars = list(ones(nchan,1)*[1,1], ones(nchan,1));
            if name == "PAR2SER" then
                [model,graphics,ok]=set_io(model,graphics, frames, scalars, 1, []);
            else
                [model,graphics,ok]=set_io(model,graphics, scalars, frames, 1, []);
            end
        end
        if ok then
            model.ipar = [nchan; framelen];
            graphics.exprs = exprs;
            x.graphics = graphics; x.model = model;
            break
        end
    end
endfunction
