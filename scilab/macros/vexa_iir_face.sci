// Face of an IIR_FILTER block, from its model (the dialog values do not hold the order of a
// filter given as a polynomial or read from a file): order or file, zero phase, channels x frame.
function style = vexa_iir_face(model)
    ipar = model.ipar;
    from_file = %f;
    if size(ipar, "*") >= 6 then
        from_file = ipar(6) > 0;
    end
    if from_file then
        what = "filter from a file";
    else
        what = "order " + string(ipar(3));
    end
    if ipar(4) == 1 then
        what = what + ", zero phase";
    end
    style = "blockWithLabel;displayedLabel=IIR_FILTER<BR>" + what + "<BR>" + ..
            string(ipar(1)) + " x " + string(ipar(2)) + " samples";
endfunction
