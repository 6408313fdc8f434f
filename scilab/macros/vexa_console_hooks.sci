// The statements that add (action "add") or remove ("remove") the toolbox's simulation hooks in
// pre_xcos_simulate and post_xcos_simulate, for execstr in the scope that holds those variables
// (the top level, where xcos_simulate finds them). A user's own hook stays: a list gets ours
// appended (pre) or prepended (post, so that ours runs even when a later one fails), and a single
// function is kept as vexa_user_pre_xcos_simulate (or _post_) and listed beside ours. Anything
// else in those variables is left alone.
function cmd = vexa_console_hooks(action)
    cmd = [];
    hooks = ["pre", "vexa_pre_simulate"; "post", "vexa_post_simulate"];
    for k = 1:2
        v = hooks(k, 1) + "_xcos_simulate";
        ours = """" + hooks(k, 2) + """";
        if action == "add" then
            if ~isdef(v) then
                cmd = [cmd; v + " = list(" + ours + ");"];
            else
                execstr("h = " + v + ";");
                if type(h) == 15 then
                    listed = %f;
                    for f = h
                        listed = listed | (type(f) == 10 & f == hooks(k, 2));
                    end
                    if ~listed & k == 1 then
                        cmd = [cmd; v + "($+1) = " + ours + ";"];
                    elseif ~listed then
                        cmd = [cmd; v + "(0) = " + ours + ";"];
                    end
                elseif or(type(h) == [11 13]) then
                    user = """vexa_user_" + v + """";
                    cmd = [cmd; "vexa_user_" + v + " = " + v + ";"];
                    if k == 1 then
                        cmd = [cmd; v + " = list(" + user + ", " + ours + ");"];
                    else
                        cmd = [cmd; v + " = list(" + ours + ", " + user + ");"];
                    end
                end
            end
        elseif isdef(v) then
            execstr("h = " + v + ";");
            if type(h) == 15 then
                for i = size(h):-1:1
                    if type(h(i)) == 10 & h(i) == hooks(k, 2) then
                        cmd = [cmd; v + "(" + string(i) + ") = null();"];
                    end
                end
            end
        end
    end
    cmd = strcat(cmd, " ");
endfunction
