// Shared helpers of the headless Scicos tests. A test script starts with
//     exec(getenv("VEXA_TEST_HELPERS"), -1);
// which loads the Scicos libraries and the vexa toolbox, and ends with vexa_finish(nfail).
loadXcosLibs(); loadScicos();
ilib_verbose(0);
exec(getenv("VEXA_TOOLBOX") + "/loader.sce", -1);
link(getenv("VEXA_TEST_EXIT"), "test_exit", "c");

// Links output op of block b1 to input ip of block b2, data or activation; with several blocks
// in b2 (and one port, or one per block, in ip) through split blocks (vexa_link_fanout).
function scs_m = vexa_link(scs_m, b1, op, b2, ip)
    scs_m = vexa_link_fanout(scs_m, [b1, op], [b2(:), ip(:) .* ones(b2(:))], "data");
endfunction
function scs_m = vexa_event_link(scs_m, b1, op, b2, ip)
    scs_m = vexa_link_fanout(scs_m, [b1, op], [b2(:), ip(:) .* ones(b2(:))], "event");
endfunction
function blk = vexa_block(name, exprs)                // block instance with its dialog values
    execstr("blk = " + name + "(""define"");");
    blk.graphics.exprs = exprs;
endfunction
function nfail = vexa_check(nfail, cond, msg)
    if cond then mprintf("PASS %s\n", msg); else mprintf("FAIL %s\n", msg); nfail = nfail + 1; end
endfunction
// Runs an interfacing function's 'set' job without a dialog, as the host's context evaluation
// does (with the diagram's context ctx, struct() by default). Returns the block and whether the
// values were rejected (the rejection texts are in the global VEXA_REJECTED).
function [blk, rejected] = vexa_set(name, exprs, ctx)
    global VEXA_REJECTED; VEXA_REJECTED = [];
    prot = funcprot(); funcprot(0);
    scicos_getvalue = setvalue;
    deff("message(txt)", ["global VEXA_REJECTED; VEXA_REJECTED = [VEXA_REJECTED; strcat(txt, "" "")];"; ..
                          "%scicos_prob = resume(%t)"]);
    funcprot(prot);
    if argn(2) < 3 then ctx = struct(); end
    %scicos_context = ctx; %scicos_prob = %f; needcompile = 0;
    blk = vexa_block(name, exprs);
    execstr("blk = " + name + "(""set"", blk);");
    rejected = size(VEXA_REJECTED, "*") > 0;
endfunction
// Runs an interfacing function's 'set' job through the host's own dialog, scicos_getvalue, as
// Xcos does on a double-click (with the diagram's context ctx, struct() by default), answering
// only its window primitive x_mdialog by script. answers holds one item per window shown: []
// presses OK on what the window shows, "cancel" presses Cancel, and a column of strings is typed
// in and OK pressed; a window beyond the answers is cancelled. Returns the block, the texts of
// every message and message box shown (the block's and the dialog's own), and the values each
// window opened with (a list); the windows' titles are in the global VEXA_TITLE.
function [blk, shown, asked] = vexa_dialog(name, blk, answers, ctx)
    global VEXA_ANSWERS VEXA_SHOWN VEXA_ASKED VEXA_TITLE;
    VEXA_ANSWERS = answers; VEXA_SHOWN = []; VEXA_ASKED = list(); VEXA_TITLE = [];
    prot = funcprot(); funcprot(0);
    deff("str = x_mdialog(title, labels, ini)", ..
         ["global VEXA_ANSWERS VEXA_ASKED VEXA_TITLE;"; ..
          "VEXA_ASKED($+1) = ini; VEXA_TITLE = title; str = [];"; ..
          "if size(VEXA_ANSWERS) == 0 then return, end"; ..
          "str = VEXA_ANSWERS(1); VEXA_ANSWERS(1) = null();"; ..
          "if str == [] then str = ini; elseif and(str == ""cancel"") then str = []; end"]);
    deff("num = messagebox(msg, varargin)", ["global VEXA_SHOWN; VEXA_SHOWN = [VEXA_SHOWN; strcat(msg, "" "")]; num = 1;"]);
    deff("num = message(txt, varargin)", ["global VEXA_SHOWN; VEXA_SHOWN = [VEXA_SHOWN; strcat(txt, "" "")]; num = 1;"]);
    funcprot(prot);
    if argn(2) < 4 then ctx = struct(); end
    %scicos_context = ctx; needcompile = 0;
    execstr("blk = " + name + "(""set"", blk);");
    shown = VEXA_SHOWN; asked = VEXA_ASKED;
endfunction
// The simulation evaluates every block's dialog again; an edited block answers with its model as
// it stands, as a diagram saved with these values would hold it.
function [x, y, typ] = EDITED_BLOCK(job, arg1, arg2)
    x = []; y = []; typ = [];
    if job == "set" then x = arg1; end
endfunction
function blk = vexa_edited(name, ipar, in_sizes, out_sizes) // a block whose model is set by hand
    execstr("blk = " + name + "(""define"");");
    blk.gui = "EDITED_BLOCK";
    blk.model.ipar = ipar;
    blk.model.in = in_sizes; blk.model.in2 = ones(in_sizes); blk.model.intyp = ones(in_sizes);
    blk.model.out = out_sizes; blk.model.out2 = ones(out_sizes); blk.model.outtyp = ones(out_sizes);
endfunction
function blk = vexa_filter_from_file(path, nsamp)      // IIR_FILTER reading its taps from a file
    blk = vexa_edited("IIR_FILTER", [1; nsamp; 0; 0; 1; length(path); ascii(path)'], nsamp, nsamp);
    blk.model.rpar = [];
endfunction
function vexa_finish(nfail)                            // prints the verdict and ends the process
    if nfail > 0 then
        mprintf("%d check(s) failed\n", nfail);
    else
        mprintf("all checks passed\n");
    end
    call("test_exit", bool2s(nfail > 0), 1, "i");
endfunction
