// Runs the "Frames through IIR_FILTER" demo diagram with its scope and saves the scope window as
// docs/iir_frames_scope.png. Run by docs/screenshots.sh (scilab -nw under a display).
loadXcosLibs(); loadScicos();
exec(getenv("VEXA_TOOLBOX") + "/loader.sce", -1);
importXcosDiagram(getenv("VEXA_TOOLBOX") + "/demos/iir_frames.zcos");
Info = scicos_simulate(scs_m, list());
xs2png(gcf(), getenv("VEXA_SCOPE_PNG"));
exit(0);
