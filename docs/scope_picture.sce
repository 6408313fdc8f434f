// Runs the toolbox's demo diagram $VEXA_SHOT_DEMO with its scope, as Xcos's Start does, and saves
// the scope window as $VEXA_SCOPE_PNG. Run by docs/screenshots.sh (scilab -nw under a display;
// the socket demo needs vexa-peer answering).
loadXcosLibs(); loadScicos();
exec(getenv("VEXA_TOOLBOX") + "/loader.sce", -1);
importXcosDiagram(getenv("VEXA_TOOLBOX") + "/demos/" + getenv("VEXA_SHOT_DEMO") + ".zcos");
Info = scicos_simulate(scs_m, list());
xs2png(gcf(), getenv("VEXA_SCOPE_PNG"));
exit(0);
