// Opens the toolbox's demo diagram $VEXA_SHOT_DEMO (.zcos) in Xcos and writes to $VEXA_SHOT_READY
// the window size in pixels that shows the whole diagram at 100 %. Run by docs/screenshots.sh,
// which takes the picture.
loadXcosLibs(); loadScicos();
exec(getenv("VEXA_TOOLBOX") + "/loader.sce", -1);
f = getenv("VEXA_TOOLBOX") + "/demos/" + getenv("VEXA_SHOT_DEMO") + ".zcos";
importXcosDiagram(f);
right = 0; bottom = 0;
for k = 1:size(scs_m.objs)
    o = scs_m.objs(k);
    if or(typeof(o) == ["Block", "Text"]) then
        // a block's label may hang 30 below it
        right = max(right, o.graphics.orig(1) + o.graphics.sz(1));
        bottom = max(bottom, o.graphics.orig(2) + o.graphics.sz(2) + 30);
    end
end
xcos(f);
// the canvas starts 78 pixels below the window's top (menu, tool bar, tab), 2 from its left
mputl(msprintf("%d %d", right + 60, bottom + 78 + 40), getenv("VEXA_SHOT_READY"));
