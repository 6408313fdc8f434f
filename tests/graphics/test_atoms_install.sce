// The packed toolbox holds what an installed toolbox uses and its own tests, and nothing of the
// build; it installs with atomsInstall (offline, for this user), is set to autoload, and its tests
// pass under atomsTest. test_atoms_later.sce, run next in the same HOME, checks what a later
// session sees.
exec(getenv("VEXA_GRAPHICS_HELPERS"), -1);
nfail = 0;
function t = listed(label, v)
    t = "";
    if v <> [] then t = " (" + label + ": " + strcat(v, " ") + ")"; end
endfunction
try
    atomsSetConfig("offline", "True");
    archive = getenv("VEXA_ATOMS_ARCHIVE");
    nfail = vexa_check(nfail, isfile(archive), "the ATOMS archive exists: " + archive);
    [names, status] = unix_g("tar tzf ''" + archive + "''");
    nfail = vexa_check(nfail, status == 0, "the archive can be listed");
    names = strsubst(names, "/\/$/", "", "r");
    wanted = ["vexa/DESCRIPTION", "vexa/loader.sce", "vexa/unloader.sce", "vexa/etc/vexa.start", "vexa/etc/vexa.quit", ..
              "vexa/lib/libvexa.so.0", "vexa/lib/libvexa_console.so", "vexa/bin/vexa-peer", "vexa/macros/lib", ..
              "vexa/jar/scilab_en_US_help.jar", "vexa/demos/vexa.dem.gateway.sce", "vexa/demos/paced_loop.zcos", ..
              "vexa/images/h5/SOFT_RT.sod", "vexa/images/gif/SOFT_RT.png"];
    for b = vexa_blocks
        wanted = [wanted, "vexa/tests/unit_tests/" + b + ".tst", "vexa/macros/" + b + ".bin"];
    end
    missing = [];
    for w = wanted
        if ~or(names == w) then missing = [missing, w]; end
    end
    nfail = vexa_check(nfail, missing == [], "the archive holds the installed toolbox and its tests" + ..
                       listed("missing", missing));
    unwanted = grep(names, ["/\/\.built$/", "/\/\.docs$/", "/\/builder(_docs)?\.sce$/", "/\/cleaner\.sce$/", ..
                            "/buildmacros\.sce$/", "/^vexa\/help(\/|$)/", "/\/src(\/|$)/", "/CMakeLists\.txt$/"], "r");
    nfail = vexa_check(nfail, unwanted == [], "no build stamps, builder scripts or intermediate help files" + ..
                       listed("found", names(unwanted)));
    result = atomsInstall(archive, "user");
    nfail = vexa_check(nfail, size(result, 1) >= 1 & or(result(:, 1) == "vexa"), "atomsInstall installs vexa");
    nfail = vexa_check(nfail, atomsIsInstalled("vexa"), "atomsIsInstalled(""vexa"")");
    auto = atomsAutoloadList("user");
    nfail = vexa_check(nfail, auto <> [] & or(auto(:, 1) == "vexa"), "vexa is autoloaded");
    nfail = vexa_check(nfail, atomsTest("vexa"), "atomsTest(""vexa"") passes the toolbox''s own tests");
catch
    nfail = vexa_check(nfail, %f, "unexpected error: " + strcat(lasterror(), " | "));
end
vexa_finish(nfail);
