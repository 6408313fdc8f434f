// IIR filter block: on each activation event filters the nsamp samples of every input port into
// the matching output port, once forward or forward and backward (zero phase), each channel with
// its own history carried over.
// Dialog values (graphics.exprs): [nchan; nsamp; numerator; denominator; convention; zerophase;
// file]. Numerator and denominator are polynomials in z (as DLR takes them), or coefficient
// vectors: convention 0 reads vectors in ascending powers of z, N(z) and D(z); convention 1 reads
// them as b and a in powers of z^-1, as filter() and most design tools write them. A transfer
// function (iir(), syslin) may stand as numerator with an empty denominator. The filter is
// normalised by the denominator's leading coefficient. With a file name, the filter is read from
// that filter description file at initialisation instead.
// model.ipar = [nchan; nsamp; order; zerophase; 1; L; bytes]: 1 filters every channel; L is the
// file name's length in bytes (0: no file) and bytes its L bytes, one per integer. model.rpar =
// [N; D], order + 1 coefficients each in ascending powers of z, D monic ([] with a file).
// A block saved with the earlier six dialog values [nchan; nsamp; order; numerator; denominator;
// zerophase] filters input port 1 only, and leaves it untouched at order 0: its dialog opens with
// these values in the current seven, and it keeps filtering as it did, with model.ipar =
// [nchan; nsamp; order; zerophase] (followed by [0; L; bytes] with a file).
function [x,y,typ]=IIR_FILTER(job,arg1,arg2)
    x=[]; y=[]; typ=[];
    select job
    case "set" then
        x = iir_filter_set(arg1);
    case "define" then
        // second-order low-pass, unit gain at DC, given as b and a in powers of z^-1
        nchan = 1; nsamp = vexa_frame_length(); order = 2; zerophase = 0;
        b = [0.1875; 0.375; 0.1875]; a = [1; -0.5; 0.25];
        num = b($:-1:1); den = a($:-1:1);
        model = scicos_model();
        model.sim = list("rt_filtfilt", 4);
        model.in = nsamp; model.in2 = 1; model.intyp = 1;
        model.out = nsamp; model.out2 = 1; model.outtyp = 1;
        model.evtin = 1;
        model.evtout = [];
        model.ipar = [nchan; nsamp; order; zerophase; 1; 0];
        model.rpar = [num; den];
        model.blocktype = "d";
        model.dep_ut = [%t %f];
        exprs = [string(nchan); string(nsamp); ..
                 "[" + strcat(string(b'), ", ") + "]"; "[" + strcat(string(a'), ", ") + "]"; ..
                 "1"; string(zerophase); ""];
        x = standard_define([6 3], model, exprs, []);
        x.graphics.style = vexa_iir_face(model);
    end
endfunction

function x = iir_filter_set(x)
    graphics = x.graphics; model = x.model; exprs = graphics.exprs;
    maxchan = 256;
    // A block saved before every channel was filtered: its values, vectors in ascending powers of
    // z, padded as the current dialog takes them; it goes on filtering port 1 alone.
    ipar = model.ipar;
    every = size(exprs, "*") <> 6 & size(ipar, "*") >= 5;
    if every then every = ipar(5) == 1; end
    if size(exprs, "*") == 6 then
        exprs = [exprs(1:2); exprs(4:5); "0"; exprs(6); ""];
    end
    while %t do
        [ok, nchan, nsamp, num, den, convention, zerophase, fname, exprs] = scicos_getvalue( ..
            [msprintf(gettext("Set %s block parameters"), "IIR_FILTER"); " "; ..
             ["IIR filter on blocks of samples, every channel with its own history", ..
              "IIR filter H(z) = N(z)/D(z) on blocks of samples (channel 1 is filtered)"](2 - bool2s(every)); ..
             iir_filter_current(model); " "], ..
            ["Number of channels (every input port is filtered into its output port)"; ..
             "Samples per activation"; ..
             "Numerator: polynomial in z, coefficient vector, or transfer function"; ..
             "Denominator: polynomial in z or coefficient vector ([] after a transfer function)"; ..
             "Coefficient vectors (0: ascending powers of z, 1: b, a in powers of z^-1 as filter())"; ..
             "Zero phase (1: forward and backward, 0: forward only)"; ..
             "Filter description file (empty: the filter above)"], ..
            list("intvec", 1, "intvec", 1, "str", 1, "str", 1, "intvec", 1, "intvec", 1, "str", 1), exprs);
        if ~ok then break, end
        fname = stripblanks(fname);
        if nchan <> int(nchan) | nchan < 1 | nchan > maxchan then
            message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Number of channels", string(nchan)); ..
                     msprintf(gettext("Must be in the interval %s."), msprintf("[1, %d]", maxchan))]);
            ok = %f;
        elseif nsamp <> int(nsamp) | nsamp < 1 | nsamp > 2^31-1 then
            message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Samples per activation", string(nsamp)); ..
                     gettext("Strictly positive integer expected.")]);
            ok = %f;
        elseif convention <> 0 & convention <> 1 then
            message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Coefficient vectors", string(convention)); ..
                     msprintf(gettext("Must be in the interval %s."), "[0, 1]")]);
            ok = %f;
        elseif zerophase <> 0 & zerophase <> 1 then
            message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Zero phase", string(zerophase)); ..
                     msprintf(gettext("Must be in the interval %s."), "[0, 1]")]);
            ok = %f;
        end
        if ok then
            if fname <> "" then
                [ok, why, nz, dz] = iir_filter_read_file(fname);
                bytes = ascii(fname);
                if ok & size(bytes, "*") > 4095 then
                    ok = %f; why = "its name is longer than 4095 bytes";
                end
                if ~ok then
                    message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Filter description file", fname); why]);
                end
                order = 0; rpar = []; path = bytes(:);
            else
                // The host's dialog has no type for "a vector, a polynomial or a transfer
                // function": both are read as text and evaluated here, in the diagram's context.
                nz = []; dz = [];
                [num, why] = iir_filter_evaluate(num);
                if why <> "" then
                    message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Numerator", exprs(3)); why]);
                    ok = %f;
                else
                    [den, why] = iir_filter_evaluate(den);
                    if why <> "" then
                        message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Denominator", exprs(4)); why]);
                        ok = %f;
                    end
                end
                if ok then
                    [ok, why, nz, dz] = iir_filter_coefficients(num, den, convention);
                    if ~ok then
                        message([gettext("Wrong filter:"); why]);
                    end
                end
                order = size(dz, "*") - 1; rpar = [nz(:); dz(:)]; path = [];
            end
        end
        if ok then
            [model, graphics, ok] = set_io(model, graphics, ..
                list(ones(nchan, 1) * [nsamp, 1], ones(nchan, 1)), ..
                list(ones(nchan, 1) * [nsamp, 1], ones(nchan, 1)), 1, []);
        end
        if ok then
            if every then
                model.ipar = [nchan; nsamp; order; zerophase; 1; size(path, "*"); path];
            elseif path <> [] then
                model.ipar = [nchan; nsamp; order; zerophase; 0; size(path, "*"); path];
            else
                model.ipar = [nchan; nsamp; order; zerophase];
            end
            model.rpar = rpar;
            graphics.exprs = exprs;
            // an earlier block keeps its six values while they say all it holds
            if ~every & convention == 0 & fname == "" then
                graphics.exprs = [exprs(1:2); string(order); exprs(3:4); exprs(6)];
            end
            graphics.style = vexa_iir_face(model);
            x.graphics = graphics; x.model = model;
            break
        end
    end
endfunction

// H(z) of the block's current model, for the dialog's text.
function txt = iir_filter_current(model)
    txt = "";
    ipar = model.ipar;
    if size(ipar, "*") >= 6 then
        if ipar(6) > 0 then
            fname = ascii(ipar(7:$)');
            [ok, why, nz, dz, named] = iir_filter_read_file(fname);
            if ok then
                txt = "From " + fname + ": " + iir_filter_tf(nz, dz);
            elseif named then
                txt = "From " + why;
            else
                txt = "From " + fname + ": " + why;
            end
            return
        end
    end
    order = ipar(3);
    if size(model.rpar, "*") == 2 * (order + 1) then
        txt = iir_filter_tf(model.rpar(1:order+1), model.rpar(order+2:$));
    end
endfunction

function txt = iir_filter_tf(nz, dz)
    txt = "H(z) = (" + pol2str(poly(nz(:)', "z", "c")) + ") / (" + pol2str(poly(dz(:)', "z", "c")) + ")";
endfunction

// The value of a dialog text, evaluated as the host evaluates the dialog's other values: with the
// variables of the diagram's context visible. err is the evaluation's error ("" when none). The
// local names start with % so that no context variable hides them.
function [%v, %err] = iir_filter_evaluate(%txt)
    %v = []; %err = "";
    if exists("%scicos_context") then
        %names = fieldnames(%scicos_context);
        for %k = 1:size(%names, "*")
            if execstr(%names(%k) + " = %scicos_context(%names(%k));", "errcatch") <> 0 then
                %err = strcat(lasterror(), " "); return
            end
        end
    end
    [%v, %ierr] = evstr(%txt);
    if %ierr <> 0 then
        %v = []; %err = strcat(lasterror(), " ");
    end
endfunction

// Numerator and denominator as the dialog takes them, turned into N(z) and D(z) in ascending
// powers of z, both order + 1 long, D monic. ok is %f with the reason in why for a wrong filter.
function [ok, why, nz, dz] = iir_filter_coefficients(num, den, convention)
    ok = %f; why = ""; nz = []; dz = [];
    if or(typeof(num) == ["rational", "state-space"]) then
        if typeof(num) == "state-space" then
            why = "A state-space system is not a transfer function: give ss2tf() of it.";
            return
        end
        if num.dt == "c" then
            why = "The transfer function is continuous-time: a discrete one (in z) is expected.";
            return
        end
        if den <> [] then
            why = "After a transfer function as numerator, leave the denominator empty ([]).";
            return
        end
        den = num.den; num = num.num;
    end
    for v = list(num, den)
        if and(typeof(v) <> ["constant", "polynomial"]) then
            why = "Numerator and denominator must be polynomials in z or vectors of numbers."; return
        end
        if ~isreal(v) then
            why = "The coefficients must be real."; return
        end
    end
    if typeof(num) == "polynomial" | typeof(den) == "polynomial" then
        for v = list(num, den)
            if size(v, "*") <> 1 then
                why = "Give both numerator and denominator as single polynomials in z, or both as vectors."; return
            end
            if typeof(v) == "polynomial" & varn(v) <> "z" then
                why = msprintf("The polynomials must be in z, not in %s.", varn(v)); return
            end
        end
        nz = coeff(num); dz = coeff(den);
        nz = nz(:)'; dz = dz(:)';
    else
        if num == [] | den == [] then
            why = "Numerator and denominator must hold at least one coefficient."; return
        end
        if convention == 0 then
            nz = num(:)'; dz = den(:)';
        else
            m = max(size(num, "*"), size(den, "*")) - 1;
            b = [num(:)', zeros(1, m + 1 - size(num, "*"))];
            a = [den(:)', zeros(1, m + 1 - size(den, "*"))];
            if a(1) == 0 then
                why = "The leading coefficient a(1) of the denominator is zero."; return
            end
            nz = b($:-1:1); dz = a($:-1:1);
        end
    end
    if or(isnan([nz, dz])) | or(isinf([nz, dz])) then
        why = "The coefficients must be finite numbers (no Nan or Inf)."; return
    end
    lead = dz($);
    if lead == 0 then
        why = "The leading coefficient of the denominator is zero."; return
    end
    order = size(dz, "*") - 1;
    k = find(nz <> 0);
    if k <> [] then
        if max(k) - 1 > order then
            why = msprintf("Not causal: the numerator has degree %d, the denominator %d.", max(k) - 1, order); return
        end
    end
    if order > 19 then
        why = msprintf("The filter order is %d: at most 19.", order); return
    end
    nz = [nz, zeros(1, order + 1)]; nz = nz(1:order + 1);
    nz = nz / lead; dz = dz / lead;
    if or(isnan([nz, dz])) | or(isinf([nz, dz])) then
        why = "The coefficients overflow when normalised by the leading coefficient of the denominator."; return
    end
    ok = %t;
endfunction

// Reads a filter description file as the block will at initialisation, through the toolbox's
// gateway to the library's reader (lib/libvexa_iir_file.so): ok when the block takes the file.
// Returns N(z) and D(z) in ascending powers of z with the gain in N and a(1) taken as 1, as the
// filtering takes it; named is %t when why already names the file.
function [ok, why, nz, dz, named] = iir_filter_read_file(fname)
    ok = %f; why = ""; nz = []; dz = []; named = %f;
    maxtaps = 20;
    [verdict, numbers, c, text] = call("vexa_iir_file_read", fname, 1, "c", "out", [1, 1], 2, "i", ..
                                       [1, 3], 3, "i", [1, 2 * maxtaps + 1], 4, "d", [1, 64], 5, "i");
    text = text(1:find([text, 0] == 0, 1) - 1);
    if text <> [] then text = ascii(text); else text = ""; end
    line = numbers(1); taps = numbers(2); ntaps = numbers(3);
    select verdict
    case 0 then
        ok = %t;
    case 1 then
        why = fname + ": " + text; named = %t;
    case 2 then
        why = "The file cannot be read.";
    case 3 then
        why = msprintf("Line %d: the number of taps must lie in 1..%d.", line, maxtaps);
    case 4 then
        why = msprintf("Line %d: the gain must lie in 0..1e20.", line);
    case 5 then
        why = msprintf("Line %d: the sample rate is negative.", line);
    case 6 then
        why = msprintf("The normalisation %s is neither dc nor hf.", text);
    case 7 then
        why = "The file sets no taps (no NTAPS line).";
    case 8 then
        why = "The file sets no taps (no COEFF line).";
    else
        why = msprintf("The file sets %d of its %d taps.", taps, ntaps);
    end
    if ~ok then return, end
    b = c(1:ntaps); a = c(maxtaps + 1:maxtaps + ntaps); gain = c($);
    a(1) = 1;
    // The block takes such taps too; the dialog refuses them as it refuses typed ones.
    if or(isnan([b, a])) | or(isinf([b, a])) then
        ok = %f; why = "The coefficients must be finite numbers."; return
    end
    nz = gain * b($:-1:1); dz = a($:-1:1);
endfunction
