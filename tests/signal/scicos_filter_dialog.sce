// IIR_FILTER's dialog: the filter as polynomials in z, as vectors in either convention or from a
// description file, normalised, shown as H(z), and every wrong filter refused; all of it both in
// the host's dialog window and in the host's evaluation of the dialog values.
exec(getenv("VEXA_TEST_HELPERS"), -1);
global VEXA_REJECTED VEXA_TITLE VEXA_DRIVER;
nfail = 0;

// The dialog on exprs with the context ctx, run as the global VEXA_DRIVER says. "evaluation":
// like vexa_set, the dialog's text kept. "window": exprs typed into the host's dialog window
// opened on blk (the 'define' block by default; exprs [] presses OK on what it shows), and the
// window opened again after a refusal cancelled.
function [blk, rejected] = set_with(exprs, ctx, blk)
    global VEXA_REJECTED VEXA_DRIVER; VEXA_REJECTED = [];
    if VEXA_DRIVER == "window" then
        if argn(2) < 3 then blk = IIR_FILTER("define"); end
        [blk, VEXA_REJECTED] = vexa_dialog("IIR_FILTER", blk, list(exprs, "cancel"), ctx);
        rejected = size(VEXA_REJECTED, "*") > 0;
        return
    end
    prot = funcprot(); funcprot(0);
    deff("varargout = scicos_getvalue(desc, labels, typ, ini)", ..
         ["global VEXA_TITLE; VEXA_TITLE = desc;"; ..
          "[ok, v1, v2, v3, v4, v5, v6, v7, e] = setvalue(desc, labels, typ, ini);"; ..
          "varargout = list(ok, v1, v2, v3, v4, v5, v6, v7, e);"]);
    deff("message(txt)", ["global VEXA_REJECTED; VEXA_REJECTED = [VEXA_REJECTED; strcat(txt, "" "")];"; ..
                          "%scicos_prob = resume(%t)"]);
    funcprot(prot);
    %scicos_context = ctx; %scicos_prob = %f; needcompile = 0;
    if argn(2) < 3 then blk = vexa_block("IIR_FILTER", exprs); end
    blk = IIR_FILTER("set", blk);
    rejected = size(VEXA_REJECTED, "*") > 0;
endfunction

// [nchan; nsamp; numerator; denominator; convention; zerophase; file]
function e = dialog(num, den, convention)
    e = ["2"; "8"; num; den; string(convention); "0"; ""];
endfunction

function nfail = expect_filter(nfail, label, exprs, ctx, rpar)
    global VEXA_DRIVER; label = VEXA_DRIVER + ": " + label;
    [b, rejected] = set_with(exprs, ctx);
    order = size(rpar, "*") / 2 - 1;
    ok = ~rejected & isequal(b.model.ipar, [2; 8; order; 0; 1; 0]);
    ok = ok & size(b.model.rpar, "*") == size(rpar, "*");
    if ok then ok = max(abs(b.model.rpar - rpar(:))) <= 1e-15 * max(abs(rpar)); end
    nfail = vexa_check(nfail, ok, label + ": rpar " + sci2exp(b.model.rpar') + ", ipar " + sci2exp(b.model.ipar'));
endfunction

function nfail = expect_wrong(nfail, label, exprs, ctx, words)
    global VEXA_REJECTED VEXA_DRIVER; label = VEXA_DRIVER + ": " + label;
    [b, rejected] = set_with(exprs, ctx);
    text = strcat(VEXA_REJECTED, " ");
    nfail = vexa_check(nfail, rejected & strindex(text, words) <> [], label + ": refused (" + text + ")");
endfunction

// Filter files that are no regular file of at most 1 MiB: a FIFO (without a writer, opening it
// would block), a directory, a device, a sparse 2 MiB file, and a good filter padded with
// comments to 1 MiB and to one byte more.
dir = TMPDIR + "/vexa_dialog";
mkdir(dir);
fifo = dir + "/filter.fifo";
[out, status] = unix_g("mkfifo ''" + fifo + "''");
sparse = dir + "/sparse.flt";
[out, status2] = unix_g("truncate -s 2097152 ''" + sparse + "''");
if status <> 0 | status2 <> 0 then
    mprintf("FAIL fixtures: mkfifo %d, truncate %d\n", status, status2);
    vexa_finish(1);
end
head = ["NTAPS 2"; "GAIN 0.5"; "COEFF 1 1"; "COEFF 1 -0.5"];
rest = 1048576 - sum(length(head) + 1);
pad = emptystr(floor(rest / 1024), 1) + "#" + part("x", ones(1, 1022));
last = rest - 1024 * size(pad, "*");
if last > 0 then pad = [pad; "#" + part("x", ones(1, last - 2))]; end
mib = dir + "/mib.flt";
mputl([head; pad], mib);
over = dir + "/over.flt";
mputl([head; pad; ""], over);
sizes = [fileinfo(mib)(1), fileinfo(over)(1)];
nfail = vexa_check(nfail, and(sizes == [1048576, 1048577]), "fixtures of 1 MiB and one byte more: " + sci2exp(sizes));
kinds = [fifo, "is a FIFO"; dir, "is a directory"; "/dev/zero", "is a device"; sparse, "is larger than 1 MiB"; ..
         over, "is larger than 1 MiB"];

for VEXA_DRIVER = ["evaluation", "window"]
how = VEXA_DRIVER + ": ";
try
    none = struct();
    // (z + 0.5 written as 2 + ..., every form of the same first-order filter)
    want = [1; 2; 0.5; 1];                               // N(z) = 1 + 2z, D(z) = 0.5 + z
    nfail = expect_filter(nfail, "polynomials", dialog("1+2*%z", "0.5+%z", 0), none, want);
    nfail = expect_filter(nfail, "polynomials, convention ignored", dialog("1+2*%z", "0.5+%z", 1), none, want);
    nfail = expect_filter(nfail, "polynomials unnormalised", dialog("2+4*%z", "1+2*%z", 0), none, want);
    nfail = expect_filter(nfail, "ascending powers of z", dialog("[1 2]", "[0.5 1]", 0), none, want);
    nfail = expect_filter(nfail, "ascending powers unnormalised", dialog("[-3 -6]", "[-1.5 -3]", 0), none, want);
    nfail = expect_filter(nfail, "b, a in powers of z^-1", dialog("[2 1]", "[1 0.5]", 1), none, want);
    nfail = expect_filter(nfail, "b, a unnormalised", dialog("[4 2]", "[2 1]", 1), none, want);
    nfail = expect_filter(nfail, "b shorter than a", dialog("1", "[1 -0.5]", 1), none, [0; 1; -0.5; 1]);
    nfail = expect_filter(nfail, "a shorter than b (FIR)", dialog("[0.5 0.5]", "1", 1), none, [0.5; 0.5; 0; 1]);
    nfail = expect_filter(nfail, "scalar over polynomial", dialog("1", "%z-0.5", 0), none, [1; 0; -0.5; 1]);
    nfail = expect_filter(nfail, "order 0", dialog("3", "2", 0), none, [1.5; 1]);
    nfail = expect_filter(nfail, "order 19", dialog("ones(1,20)/20", "[1, zeros(1,18), 0.5]", 1), none, ..
                          [ones(20,1)/20; 0.5; zeros(18,1); 1]);

    // designs through the context
    H = iir(2, "lp", "butt", [0.1 0], [0 0]);
    lead = coeff(H.den, 2);
    hwant = [coeff(H.num)'; coeff(H.den)'] / lead;
    ctx = struct("H", H, "S", syslin("d", %z + 1, 2*%z^2 - %z + 0.5));
    nfail = expect_filter(nfail, "iir() as numerator", dialog("H", "[]", 0), ctx, hwant);
    nfail = expect_filter(nfail, "iir() num and den", dialog("H.num", "H.den", 1), ctx, hwant);
    nfail = expect_filter(nfail, "syslin", dialog("S", "[]", 0), ctx, [0.5; 0.5; 0; 0.25; -0.5; 1]);
    ctx.C = syslin("c", 1, %s + 1);
    ctx.P = poly([1 2], "s", "c");

    // H(z) of the accepted filter in the dialog's text the next time it opens
    [b, rejected] = set_with(dialog("2+4*%z", "1+2*%z", 0), none);
    b = set_with([], none, b);                           // the dialog opened again
    global VEXA_TITLE;
    nfail = vexa_check(nfail, or(strindex(strcat(VEXA_TITLE, " "), "H(z) = (1+2*z) / (0.5+z)") <> []), ..
                       how + "H(z) in the dialog: " + strcat(VEXA_TITLE, " | "));

    // wrong filters
    nfail = expect_wrong(nfail, "zero leading a(1)", dialog("[1 2]", "[0 1]", 1), none, "leading coefficient a(1)");
    nfail = expect_wrong(nfail, "zero leading coefficient of z", dialog("[1 2]", "[1 0]", 0), none, "leading coefficient");
    nfail = expect_wrong(nfail, "zero polynomial", dialog("1", "0*%z", 0), none, "leading coefficient");
    nfail = expect_wrong(nfail, "NaN", dialog("[1 %nan]", "[1 0.5]", 1), none, "finite");
    nfail = expect_wrong(nfail, "Inf", dialog("[1 2]", "[1 %inf]", 1), none, "finite");
    nfail = expect_wrong(nfail, "order 20", dialog("ones(1,21)", "1", 1), none, "order is 20");
    nfail = expect_wrong(nfail, "order 20 as polynomial", dialog("1", "%z^20", 0), none, "order is 20");
    nfail = expect_wrong(nfail, "not causal", dialog("%z^2", "%z+0.5", 0), none, "Not causal");
    nfail = expect_wrong(nfail, "complex", dialog("[1 %i]", "1", 1), none, "real");
    nfail = expect_wrong(nfail, "empty", dialog("[]", "1", 1), none, "at least one");
    nfail = expect_wrong(nfail, "transfer function and denominator", dialog("H", "1", 0), ctx, "empty");
    nfail = expect_wrong(nfail, "continuous transfer function", dialog("C", "[]", 0), ctx, "continuous");
    nfail = expect_wrong(nfail, "polynomial in s", dialog("P", "1", 0), ctx, "not in s");
    nfail = expect_wrong(nfail, "vector and polynomial", dialog("[1 2]", "%z", 0), none, "both");
    nfail = expect_wrong(nfail, "string", dialog("""abc""", "1", 0), none, "polynomials in z or vectors");
    nfail = expect_wrong(nfail, "undefined name", dialog("NOPE", "1", 0), none, "''Numerator'' parameter: NOPE");
    nfail = expect_wrong(nfail, "not an expression", dialog("1", "[1 0.5", 0), none, "''Denominator'' parameter: [1 0.5");
    e = dialog("1", "1", 0); e(1) = "0";
    nfail = expect_wrong(nfail, "no channel", e, none, "Number of channels");
    e(1) = "257";
    nfail = expect_wrong(nfail, "257 channels", e, none, "Number of channels");
    e = dialog("1", "1", 2);
    nfail = expect_wrong(nfail, "convention 2", e, none, "Coefficient vectors");
    e = dialog("1", "1", 0); e(6) = "2";
    nfail = expect_wrong(nfail, "zero phase 2", e, none, "Zero phase");

    // every channel gets its ports
    e = dialog("[0.5 0.5]", "1", 1); e(1) = "64";
    [b, rejected] = set_with(e, none);
    nfail = vexa_check(nfail, ~rejected & and(b.model.in == 8 * ones(64, 1)) & and(b.model.out == 8 * ones(64, 1)) & ..
                       b.model.ipar(1) == 64, how + "64 channels: 64 port pairs of 8 samples");

    // description files
    good = dir + "/good é.flt";
    mputl(["# low-pass"; "NAME lp"; "NTAPS 2"; "GAIN 0.5"; "COEFF 1 1"; "COEFF 1 -0.5"], good);
    e = dialog("1", "1", 0); e(7) = good;
    [b, rejected] = set_with(e, none);
    bytes = ascii(good);
    nfail = vexa_check(nfail, ~rejected & isequal(b.model.ipar, [2; 8; 0; 0; 1; size(bytes, "*"); bytes(:)]) & ..
                       b.model.rpar == [], how + "file: its name byte by byte in ipar, no rpar");
    b = set_with([], none, b);
    nfail = vexa_check(nfail, or(strindex(strcat(VEXA_TITLE, " "), "H(z) = (0.5+0.5*z) / (-0.5+z)") <> []), ..
                       how + "file: H(z) in the dialog: " + strcat(VEXA_TITLE, " | "));
    mputl(["NTAPS 3"; "GAIN 1"], dir + "/notaps.flt");
    mputl(["NTAPS 2"; "COEFF 1 1"], dir + "/onetap.flt");
    mputl(["NTAPS 2"; "COEFF 1 1"; "COEFF nan 1"], dir + "/nan.flt");
    cases = ["missing.flt", "cannot be read"; "notaps.flt", "no COEFF line"; "onetap.flt", "1 of its 2 taps"; ..
             "nan.flt", "finite"];
    for k = 1:size(cases, 1)
        e(7) = dir + "/" + cases(k, 1);
        nfail = expect_wrong(nfail, "file " + cases(k, 1), e, none, cases(k, 2));
    end

    // one refusal naming the path and why, the file never opened
    for k = 1:size(kinds, 1)
        e(7) = kinds(k, 1);
        [b, rejected] = set_with(e, none);
        why = kinds(k, 1) + ": " + kinds(k, 2);
        nfail = vexa_check(nfail, size(VEXA_REJECTED, "*") == 1 & strindex(strcat(VEXA_REJECTED, " "), why) <> [], ..
                           how + "file " + why + ": refused (" + strcat(VEXA_REJECTED, " | ") + ")");
    end
    e(7) = mib;
    [b, rejected] = set_with(e, none);
    nfail = vexa_check(nfail, ~rejected & b.model.ipar(6) == length(mib), how + "file of exactly 1 MiB accepted");
    // a block whose file became a FIFO since: its dialog opens and says so
    replaced = dir + "/replaced.flt";
    copyfile(good, replaced);
    e(7) = replaced;
    [b, rejected] = set_with(e, none);
    deletefile(replaced);
    unix_g("mkfifo ''" + replaced + "''");
    b = set_with([], none, b);
    nfail = vexa_check(nfail, ~rejected & strindex(strcat(VEXA_TITLE, " "), replaced + ": is a FIFO") <> [], ..
                       how + "file replaced by a FIFO: the dialog opens and says so: " + strcat(VEXA_TITLE, " | "));
    unix_g("rm -f ''" + replaced + "''");          // (deletefile opens a FIFO and blocks)
catch
    mprintf("FAIL %sunexpected error: %s\n", how, strcat(lasterror(), " | "));
    nfail = nfail + 1;
end
end
vexa_finish(nfail);
