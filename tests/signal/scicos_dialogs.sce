// The interfacing functions' 'set' jobs: ports follow the parameters, bad values are refused.
exec(getenv("VEXA_TEST_HELPERS"), -1);
global VEXA_REJECTED;
nfail = 0;

function nfail = expect_model(nfail, name, exprs, ins, outs, ipar, rpar)
    [b, rejected] = vexa_set(name, exprs);
    label = name + " " + strcat(exprs', " ");
    nfail = vexa_check(nfail, ~rejected, label + ": accepted");
    nfail = vexa_check(nfail, and(b.model.in == ins(:, 1)) & and(b.model.in2 == ins(:, 2)) & ..
                       and(b.model.intyp == 1), label + ": input ports");
    nfail = vexa_check(nfail, and(b.model.out == outs(:, 1)) & and(b.model.out2 == outs(:, 2)) & ..
                       and(b.model.outtyp == 1), label + ": output ports");
    nfail = vexa_check(nfail, and(b.model.ipar == ipar) & size(b.model.ipar, "*") == size(ipar, "*"), label + ": ipar");
    nfail = vexa_check(nfail, isequal(b.model.rpar, rpar), label + ": rpar");
    nfail = vexa_check(nfail, b.model.evtin == 1 & b.model.blocktype == "d" & and(b.model.dep_ut == [%t %f]), ..
                       label + ": one event input, discrete, direct feed-through");
endfunction

function nfail = expect_refused(nfail, name, exprs, words)
    global VEXA_REJECTED;
    d = vexa_block(name, []);
    [b, rejected] = vexa_set(name, exprs);
    label = name + " " + strcat(exprs', " ");
    text = strcat(VEXA_REJECTED, " ");
    nfail = vexa_check(nfail, rejected & strindex(text, words) <> [], label + ": refused (" + text + ")");
    nfail = vexa_check(nfail, isequal(b.model.ipar, d.model.ipar) & isequal(b.model.in, d.model.in), ..
                       label + ": model left as it was");
endfunction

try
    // the 'define' models already agree with their own dialog values
    for name = ["PAR2SER", "SER2PAR", "IIR_FILTER"]
        d = vexa_block(name, []);
        [b, rejected] = vexa_set(name, d.graphics.exprs);
        nfail = vexa_check(nfail, ~rejected & isequal(b.model.in, d.model.in) & isequal(b.model.out, d.model.out) & ..
                           isequal(b.model.ipar, d.model.ipar) & isequal(b.model.rpar, d.model.rpar), name + ": define matches set");
    end

    nfail = expect_model(nfail, "PAR2SER", ["3"; "8"], [8 1; 8 1; 8 1], [1 1; 1 1; 1 1], [3; 8], []);
    nfail = expect_model(nfail, "SER2PAR", ["2"; "5"], [1 1; 1 1], [5 1; 5 1], [2; 5], []);
    nfail = expect_model(nfail, "SER2PAR", ["1"; "1"], [1 1], [1 1], [1; 1], []);
    nfail = expect_model(nfail, "IIR_FILTER", ["2"; "16"; "1"; "[0.5, 0.5]"; "[0; 1]"; "1"], ..
                         [16 1; 16 1], [16 1; 16 1], [2; 16; 1; 1], [0.5; 0.5; 0; 1]);
    nfail = expect_model(nfail, "IIR_FILTER", ["1"; "4"; "0"; "2"; "1"; "0"], [4 1], [4 1], [1; 4; 0; 0], [2; 1]);

    for name = ["PAR2SER", "SER2PAR"]
        nfail = expect_refused(nfail, name, ["0"; "8"], "Number of channels");
        nfail = expect_refused(nfail, name, ["-2"; "8"], "Number of channels");
        nfail = expect_refused(nfail, name, ["1.5"; "8"], "Number of channels");
        nfail = expect_refused(nfail, name, ["2"; "0"], "Frame length");
        nfail = expect_refused(nfail, name, ["2"; "2.5"], "Frame length");
    end
    iir = ["1"; "8"; "2"; "[1 2 3]"; "[0.5 0.1 1]"; "0"];
    function e = with(e, k, v)
        e(k) = v;
    endfunction
    nfail = expect_refused(nfail, "IIR_FILTER", with(iir, 1, "0"), "Number of channels");
    nfail = expect_refused(nfail, "IIR_FILTER", with(iir, 1, "257"), "Number of channels");
    nfail = expect_refused(nfail, "IIR_FILTER", with(iir, 2, "0"), "Samples per activation");
    // the order of an earlier block's values is its polynomials'
    nfail = expect_refused(nfail, "IIR_FILTER", with(iir, 5, "[zeros(1, 20), 1]"), "order is 20");
    nfail = expect_refused(nfail, "IIR_FILTER", with(iir, 4, "[1 2 3 4]"), "Not causal");
    nfail = expect_refused(nfail, "IIR_FILTER", with(iir, 4, "[1 2"), "Numerator");
    nfail = expect_refused(nfail, "IIR_FILTER", with(iir, 5, "[1 2 3"), "Denominator");
    nfail = expect_refused(nfail, "IIR_FILTER", with(iir, 6, "2"), "Zero phase");
    nfail = expect_refused(nfail, "IIR_FILTER", with(iir, 6, "-1"), "Zero phase");
catch
    mprintf("FAIL unexpected error: %s\n", strcat(lasterror(), " | "));
    nfail = nfail + 1;
end
vexa_finish(nfail);
