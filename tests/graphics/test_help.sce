// Each help page of the toolbox is found by help(): the help browser opens on that page.
exec(getenv("VEXA_GRAPHICS_HELPERS"), -1);
nfail = 0;
try
    exec(vexa_toolbox + "/loader.sce", -1);
    global %helps;
    nfail = vexa_check(nfail, or(%helps(:, 2) == "vexa"), "the start script adds the help chapter ""vexa""");
    jimport org.scilab.modules.gui.helpbrowser.ScilabHelpBrowser;
    for page = [vexa_blocks, "vexa_iir_filter", "vexa-peer"]
        help(page);
        shown = "";
        for attempt = 1:100                       // the browser opens the page asynchronously
            browser = jinvoke(ScilabHelpBrowser, "getHelpBrowserWithoutCreation");
            if typeof(browser) == "_EObj" then
                shown = jinvoke(browser, "getCurrentID");
                if typeof(shown) <> "string" then shown = ""; end
            end
            if shown == page then break; end
            sleep(100);
        end
        nfail = vexa_check(nfail, shown == page, msprintf("help(""%s"") shows its page (shown: ""%s"")", page, shown));
    end
catch
    nfail = vexa_check(nfail, %f, "unexpected error: " + strcat(lasterror(), " | "));
end
vexa_finish(nfail);
