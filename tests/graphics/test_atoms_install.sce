// The packed toolbox installs with atomsInstall (offline, for this user) and is set to autoload.
// test_atoms_later.sce, run next in the same HOME, checks what a later session sees.
exec(getenv("VEXA_GRAPHICS_HELPERS"), -1);
nfail = 0;
try
    atomsSetConfig("offline", "True");
    archive = getenv("VEXA_ATOMS_ARCHIVE");
    nfail = vexa_check(nfail, isfile(archive), "the ATOMS archive exists: " + archive);
    result = atomsInstall(archive, "user");
    nfail = vexa_check(nfail, size(result, 1) >= 1 & or(result(:, 1) == "vexa"), "atomsInstall installs vexa");
    nfail = vexa_check(nfail, atomsIsInstalled("vexa"), "atomsIsInstalled(""vexa"")");
    auto = atomsAutoloadList("user");
    nfail = vexa_check(nfail, auto <> [] & or(auto(:, 1) == "vexa"), "vexa is autoloaded");
catch
    nfail = vexa_check(nfail, %f, "unexpected error: " + strcat(lasterror(), " | "));
end
vexa_finish(nfail);
