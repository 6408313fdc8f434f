// Turns a superblock of a diagram into a standalone program: the host's superblock code generator
// writes the C code (answered by script, with its pitfalls worked around), then a CMake project
// beside it builds that code against the installed libvexa.so.0 with the toolbox's run-time
// (main loop, I/O template, compatibility headers and stand-ins for host blocks).
//
//   prog = vexa_standalone(diagram, path, out_dir [, name])
//
// diagram: a diagram (scs_m), or the file of one (.zcos/.xcos: needs the Java-enabled Scilab;
// any other file is load()ed and must hold a variable scs_m). path: the superblock's index in
// the diagram's objs, or a vector of indices into nested superblocks. out_dir: the project's
// folder (created). name: the program's name (the superblock's title by default). Returns the
// program's name; the project builds with cmake -S out_dir -B out_dir/build.
function prog = vexa_standalone(diagram, path, out_dir, name)
    if argn(2) < 3 then
        error("vexa_standalone: expected vexa_standalone(diagram, superblock_path, out_dir [, name])");
    end
    if type(diagram) == 10 then
        scs_m = vexa_sa_load(diagram);
    else
        scs_m = diagram;
    end
    if typeof(scs_m) <> "diagram" then
        error("vexa_standalone: the first argument is neither a diagram nor the file of one");
    end
    [parent, sb, ctx] = vexa_sa_locate(scs_m, path);
    if argn(2) < 4 then name = []; end
    if name == [] then
        name = sb.model.rpar.props.title(1);
        if name == "" then name = sb.graphics.id; end
    end
    name = strsubst(strsubst(stripblanks(name), " ", "_"), "-", "_");
    if name == "" | grep(name, "/^[A-Za-z_][A-Za-z0-9_]*$/", "r") == [] then
        error(msprintf("vexa_standalone: ""%s"" cannot name a program: give a name of letters, digits and _ as the fourth argument", name));
    end

    // Refused before anything is written: a block that cannot run outside Scilab.
    vexa_sa_check_blocks(sb.model.rpar, "");
    nev = size(sb.model.evtin, "*");
    if nev <> 1 then
        error(msprintf("vexa_standalone: the superblock has %d event inputs; it needs exactly one, from the clock that paces the program", nev));
    end
    period = vexa_sa_period(parent, path($), ctx);

    // The inner diagram as the host would simulate it: dialogs evaluated in the context (or the
    // generator uses the blocks' define-time sizes), the input ports sized as the outer diagram
    // feeds them (the generator cannot infer them), output ports ordered after what drives them
    // (the generator calls them before it otherwise, which writes the previous step's values),
    // every fan-out through a split block (the generator drops all but one branch otherwise).
    inner = sb.model.rpar;
    needcompile = 4; %cpr = list();
    [inner, %cpr, needcompile, ok] = do_eval(inner, list(), ctx);
    if ~ok then
        error("vexa_standalone: the superblock''s blocks do not evaluate in the diagram''s context");
    end
    insz = vexa_sa_input_sizes(scs_m, path);
    for i = 1:size(inner.objs)
        o = inner.objs(i);
        if typeof(o) <> "Block" then continue, end
        if o.gui == "IN_f" then
            k = o.model.ipar(1);
            o.model.out = insz(k, 1); o.model.out2 = insz(k, 2); o.model.outtyp = 1;
        elseif o.gui == "OUT_f" then
            o.model.dep_ut = [%t %f];
        end
        inner.objs(i) = o;
    end
    inner = vexa_sa_split_fanouts(inner);
    inner.props.title = name;
    sb.model.rpar = inner;

    mkdir(out_dir);
    out_dir = fullpath(out_dir);
    gen_dir = out_dir + "/generated";
    mkdir(gen_dir);
    vexa_sa_generate(sb, scs_m, path($), name, gen_dir);
    vexa_sa_write_project(name, out_dir, period, insz, vexa_sa_output_sizes(gen_dir, name));
    prog = name;
endfunction

// The diagram held in a file.
function scs_m = vexa_sa_load(file)
    if ~isfile(file) then
        error(msprintf("vexa_standalone: no diagram file %s", file));
    end
    if or(convstr(fileext(file)) == [".zcos", ".xcos"]) then
        if ~importXcosDiagram(file) then
            error(msprintf("vexa_standalone: %s could not be opened (.zcos files need the Java-enabled Scilab: scilab -nw)", file));
        end
    else
        scs_m = [];
        load(file);
    end
endfunction

// The superblock at path, the diagram holding it and the context its blocks are evaluated in.
function [parent, sb, ctx] = vexa_sa_locate(scs_m, path)
    if type(path) <> 1 | path == [] then
        error("vexa_standalone: the superblock path is a vector of block indices");
    end
    parent = scs_m; ctx = struct(); sb = [];
    for d = 1:size(path, "*")
        [ctx, ierr] = script2var(parent.props.context, ctx);
        if ierr <> 0 then
            error("vexa_standalone: the diagram''s context does not evaluate");
        end
        k = path(d);
        if k < 1 | k > size(parent.objs) | typeof(parent.objs(k)) <> "Block" then
            error(msprintf("vexa_standalone: %s is not a block of the diagram", sci2exp(path(1:d))));
        end
        sb = parent.objs(k);
        if and(sb.model.sim <> ["super", "csuper"]) then
            error(msprintf("vexa_standalone: block %s is a %s, not a superblock", sci2exp(path(1:d)), sb.gui));
        end
        if d < size(path, "*") then parent = sb.model.rpar; end
    end
    [ctx, ierr] = script2var(sb.model.rpar.props.context, ctx);
endfunction

// The computational functions the program can hold: ours, the stand-ins for host blocks in the
// project's run-time, and the one the generator writes inline (if-then-else).
function names = vexa_sa_functions()
    names = [vexa_names("entries"), "cstblk4", "cstblk4_m", "gainblk", "summation", "multiplex", ..
             "modulo_count", "ifthel"];
endfunction

// Refuses, in one line naming it, the first block that has no stand-in outside Scilab.
function vexa_sa_check_blocks(diag, where)
    structural = ["IN_f", "OUT_f", "CLKINV_f", "SPLIT_f", "CLKSPLIT_f"];
    for i = 1:size(diag.objs)
        o = diag.objs(i);
        if typeof(o) <> "Block" then continue, end
        here = where + string(i);
        if or(o.gui == structural) then continue, end
        if o.gui == "CLKOUTV_f" & where <> "" then continue, end   // event output of a nested superblock
        f = o.model.sim;
        if type(f) == 15 then f = f(1); end
        if type(f) == 10 & or(f == ["super", "csuper"]) then
            vexa_sa_check_blocks(o.model.rpar, here + ".");
            continue
        end
        if type(f) <> 10 | and(f <> vexa_sa_functions()) then
            if type(f) <> 10 then f = "a Scilab function"; end
            error(msprintf("vexa_standalone: block %s (%s, %s) has no stand-in outside Scilab", here, o.gui, f));
        end
    end
endfunction

// The period of the clock on the superblock's event input: a SampleCLK (without offset) or a
// CLOCK_c, reached through event splits.
function T = vexa_sa_period(parent, k, ctx)
    T = [];
    [b, p] = vexa_sa_event_source(parent, k, 1);
    while b <> 0 & parent.objs(b).gui == "CLKSPLIT_f"
        [b, p] = vexa_sa_event_source(parent, b, 1);
    end
    if b == 0 then
        error("vexa_standalone: nothing drives the superblock''s event input: link it to a SampleCLK or CLOCK_c");
    end
    o = parent.objs(b);
    %scicos_context = ctx;
    if o.gui == "SampleCLK" then
        v = evstr(o.graphics.exprs);
        if v(2) <> 0 then
            error("vexa_standalone: the SampleCLK on the event input has an offset; the program''s clock starts at 0");
        end
        T = v(1);
    elseif o.gui == "CLOCK_c" then
        v = evstr(o.graphics.exprs);   // period, initialisation time
        if v(2) <> 0 then
            error("vexa_standalone: the CLOCK_c on the event input starts after 0; the program''s clock starts at 0");
        end
        T = v(1);
    else
        error(msprintf("vexa_standalone: the event input is driven by a %s; the program''s clock is a SampleCLK or CLOCK_c", o.gui));
    end
endfunction

function [b, p] = vexa_sa_event_source(diag, k, port)
    b = 0; p = 0;
    for i = 1:size(diag.objs)
        l = diag.objs(i);
        if typeof(l) == "Link" & l.ct(2) == -1 & l.to(1) == k & l.to(2) == port then
            b = l.from(1); p = l.from(2); return
        end
    end
endfunction

// Rows and columns of each input port of the superblock, as the compiled outer diagram feeds it.
function sz = vexa_sa_input_sizes(scs_m, path)
    [parent, sb] = vexa_sa_locate(scs_m, path);
    inner = sb.model.rpar;
    nin = size(sb.model.in, "*");
    sz = zeros(nin, 2);
    if nin == 0 then return, end
    needcompile = 4;
    [ctx, ierr] = script2var(scs_m.props.context, struct());
    [scs_m, %cpr, needcompile, ok] = do_eval(scs_m, list(), ctx);
    [parent, sb] = vexa_sa_locate(scs_m, path);
    inner = sb.model.rpar;
    [bllst, connectmat, clkconnect, cor, corinv, ok] = c_pass1(scs_m);
    if ok then cpr = c_pass2(bllst, connectmat, clkconnect, cor, corinv); end
    if ~ok | cpr == list() then
        error("vexa_standalone: the diagram does not compile: simulate it once in Scilab to see why");
    end
    c = cor;
    for d = 1:size(path, "*"), c = c(path(d)); end
    for i = 1:size(inner.objs)
        o = inner.objs(i);
        if typeof(o) <> "Block" | o.gui <> "IN_f" then continue, end
        k = o.model.ipar(1);
        [b, p] = vexa_sa_data_sink(inner, i);
        if b == 0 then
            error(msprintf("vexa_standalone: input port %d of the superblock drives no block", k));
        end
        blk = c(b);
        lnk = cpr.sim.inplnk(cpr.sim.inpptr(blk) + p - 1);
        sz(k, :) = size(cpr.state.outtb(lnk));
    end
endfunction

// The first regular block that data output 1 of block i reaches, through splits.
function [b, p] = vexa_sa_data_sink(diag, i)
    b = 0; p = 0;
    for j = 1:size(diag.objs)
        l = diag.objs(j);
        if typeof(l) == "Link" & l.ct(2) == 1 & l.from(1) == i then
            b = l.to(1); p = l.to(2);
            if or(diag.objs(b).gui == ["SPLIT_f", "OUT_f"]) then
                if diag.objs(b).gui == "OUT_f" then b = 0; continue, end
                [b, p] = vexa_sa_data_sink(diag, b);
            end
            if b <> 0 then return, end
        end
    end
endfunction

// Runs the host's superblock code generator into gen_dir, answered by script.
function vexa_sa_generate(sb, scs_m, k, name, gen_dir)
    prot = funcprot(); funcprot(0);
    global VEXA_SA_ANSWER VEXA_SA_SHOWN;
    VEXA_SA_ANSWER = [name; gen_dir; ""]; VEXA_SA_SHOWN = [];
    // scilab-cli has no windows; the generator asks them to close the scopes of its trial run
    deff("w = winsid()", "w = []");
    // its dialog (name, folder, other libraries), answered once: with no name it asks forever
    deff("[ok, a, b, c, lab] = scicos_getvalue(t, l, ty, ini)", ..
         ["global VEXA_SA_ANSWER; ok = VEXA_SA_ANSWER <> []; a = """"; b = """"; c = """"; lab = ini;"; ..
          "if ok then a = VEXA_SA_ANSWER(1); b = VEXA_SA_ANSWER(2); c = VEXA_SA_ANSWER(3); end"; ..
          "VEXA_SA_ANSWER = [];"]);
    deff("r = messagebox(m, varargin)", ["global VEXA_SA_SHOWN; VEXA_SA_SHOWN = [VEXA_SA_SHOWN; strcat(m, "" "")]; r = 1;"]);
    deff("message(m)", ["global VEXA_SA_SHOWN; VEXA_SA_SHOWN = [VEXA_SA_SHOWN; strcat(m, "" "")];"]);
    // the project is built by CMake against the installed library, not linked into Scilab
    deff("ok = buildnewblock(varargin)", "ok = %t");
    // its trial run would start and end every block (connect sockets, take the real-time
    // priority) only to see which blocks use their work pointer for an extra flag-2 call, which
    // none of the blocks the program may hold needs: the trial is made to fail at once
    deff("varargout = scicosim(varargin)", "error(""no trial run"")");
    funcprot(prot);
    alreadyran = %f; needcompile = 4; %cpr = list();
    ok = %f;
    ierr = execstr("[ok, XX] = do_compile_superblock42(sb, scs_m, k, %f);", "errcatch");
    shown = VEXA_SA_SHOWN;
    clearglobal VEXA_SA_ANSWER VEXA_SA_SHOWN;
    if ierr <> 0 | ~ok | ~isfile(gen_dir + "/" + name + "_standalone.c") then
        why = strcat([shown; lasterror()], "; ");
        error(msprintf("vexa_standalone: the code generator failed: %s", why));
    end
    vexa_sa_fix_standalone(gen_dir + "/" + name + "_standalone.c");
endfunction

// The generated main file, made fit for the project's run-time: its main() (fixed-size option
// buffers, no stop on signals) and its stubs of host functions (which drop block errors) go;
// the loop runs while the run-time lets it and ends every block, also after a block error.
function vexa_sa_fix_standalone(file)
    t = mgetl(file);
    function i = find_line(t, s, from)
        i = find(t(from:$) == s);
        if i == [] then
            error(msprintf("vexa_standalone: the generated %s has no line ""%s"" (unknown generator)", basename(file), s));
        end
        i = i(1) + from - 1;
    endfunction
    a = find_line(t, "static void usage();", 1);
    b = grep(t, "External simulation function");
    if b == [] | b(1) < a then
        error("vexa_standalone: the generated main file has an unknown layout");
    end
    t(a:b(1) - 1) = [];
    l = find_line(t, "  while (t < tf) {", 1);
    e = find_line(t, " sci_time = tf;", l);
    chk = "if(local_flag < 0) return(5 - local_flag);";
    for i = 1:size(t, "*")
        if strindex(t(i), chk) <> [] then
            if i > l & i < e then
                t(i) = strsubst(t(i), chk, "if (vexa_sa_failed()) goto vexa_sa_end;");
            else
                t(i) = strsubst(t(i), chk, "");
            end
        end
        t(i) = strsubst(t(i), "== NULL) return 0;", "== NULL) return vexa_sa_out_of_memory();");
        t(i) = strsubst(t(i), "== NULL ) return 0;", "== NULL) return vexa_sa_out_of_memory();");
    end
    t(l) = "  if (vexa_sa_failed()) goto vexa_sa_end;";
    t = [t(1:l); "  while (vexa_sa_running(t)) {"; t(l + 1:$)];
    e = e + 1;
    t(e) = " vexa_sa_end:";
    t = [t(1:e); "  sci_time = t;"; t(e + 1:$)];
    s = find_line(t, "void set_block_error(int err)", e);
    f = find_line(t, "  return ( option );", s);
    lapack = grep(t(1:s), "Lapack messag function");
    if lapack <> [] then s = lapack($); end
    t = [t(1:s - 1)
         "/* what the host would provide; the rest is in the run-time */"
         "double get_scicos_time(void)"
         "{"
         "  return sci_time;"
         "}"
         t(f + 2:$)];
    drop = ["static int errflg = 0;", "static char *optarg = NULL ;", "static int optind = 1, offset = 0 ;"];
    for d = drop
        t(t == d) = [];
    end
    i = find_line(t, "#include ""machine.h""", 1);
    t = [t(1:i); "#include ""vexa_standalone.h"""; t(i + 1:$)];
    mputl(t, file);
endfunction

// Rows and columns of each output port, as the generator sized them (its block interface).
function sz = vexa_sa_output_sizes(gen_dir, name)
    exec(gen_dir + "/" + name + "_c.sci", -1);
    execstr("blk = " + name + "_c(""define"");");
    sz = [blk.model.out(:), blk.model.out2(:)];
endfunction

// The CMake project and the glue between the generated code and the run-time.
function vexa_sa_write_project(name, out_dir, period, insz, outsz)
    tpl = vexa_sa_template_dir();
    mkdir(out_dir + "/runtime");
    files = ["scicos_block4.h", "machine.h", "vexa_standalone.h", "vexa_standalone_main.c", "vexa_standins.c"];
    for f = files
        copyfile(tpl + "/" + f, out_dir + "/runtime/" + f);
    end
    function s = ints(v)
        if v == [] then s = "0"; else s = strcat(string(v(:)'), ", "); end
    endfunction
    g = ["/* Generated by vexa_standalone: ties the generated code of superblock " + name + " to the run-time. */"
         "#include ""vexa_standalone.h"""
         ""
         "int " + name + "_sim(double, double, double, int);"
         "void " + name + "_sensor(int *, int *, int *, double *, void *, int *, int *, int *, int);"
         "void " + name + "_actuator(int *, int *, int *, double *, void *, int *, int *, int *, int);"
         ""
         "static const int in_rows[] = {" + ints(insz(:, 1)) + "}, in_cols[] = {" + ints(insz(:, 2)) + "};"
         "static const int out_rows[] = {" + ints(outsz(:, 1)) + "}, out_cols[] = {" + ints(outsz(:, 2)) + "};"
         "const struct vexa_sa_model vexa_sa_model = {"
         "    """ + name + """, " + msprintf("%.17g", period) + ", " + string(size(insz, 1)) + ", in_rows, in_cols, " ..
             + string(size(outsz, 1)) + ", out_rows, out_cols"
         "};"
         ""
         "int vexa_sa_model_run(double period)"
         "{"
         "    /* final time unused: the run-time''s vexa_sa_running ends the loop */"
         "    return " + name + "_sim(0.0, period, 0.001, 3);"
         "}"
         ""
         "void " + name + "_sensor(int *flag, int *nport, int *nevprt, double *t, void *y, int *ny1, int *ny2, int *yt, int flag1)"
         "{"
         "    (void)nevprt; (void)t; (void)flag1;"
         "    vexa_sa_sensor(*flag, *nport, y, *ny1, *ny2, *yt);"
         "}"
         ""
         "void " + name + "_actuator(int *flag, int *nport, int *nevprt, double *t, void *u, int *nu1, int *nu2, int *ut, int flag1)"
         "{"
         "    (void)nevprt; (void)t; (void)flag1;"
         "    vexa_sa_actuator(*flag, *nport, u, *nu1, *nu2, *ut);"
         "}"];
    mputl(g, out_dir + "/" + name + "_glue.c");
    c = mgetl(tpl + "/CMakeLists.txt.in");
    mputl(strsubst(c, "@NAME@", name), out_dir + "/CMakeLists.txt");
endfunction

// The run-time files shipped with the toolbox (standalone/ beside macros/).
function d = vexa_sa_template_dir()
    [m, macros_dir] = libraryinfo("vexalib");
    d = fullpath(macros_dir + "/../standalone");
endfunction
