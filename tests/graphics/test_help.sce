// Each help page of the toolbox is found by help(): the help browser opens on that page.
exec(getenv("VEXA_GRAPHICS_HELPERS"), -1);
nfail = 0;
// The text of a file of the toolbox's help jar
function text = vexa_jar_text(name)
    jimport java.util.zip.ZipFile;
    jimport java.lang.String;
    jar = ZipFile.new(vexa_toolbox + "/jar/scilab_en_US_help.jar");
    entry = jinvoke(jar, "getEntry", "scilab_en_US_help/" + name);
    bytes = jinvoke(jinvoke(jar, "getInputStream", entry), "readAllBytes");
    text = jinvoke(String.new(bytes, "UTF-8"), "toString");
    jinvoke(jar, "close");
endfunction
try
    exec(vexa_toolbox + "/loader.sce", -1);
    global %helps;
    nfail = vexa_check(nfail, or(%helps(:, 2) == "vexa"), "the start script adds the help chapter ""vexa""");
    jimport org.scilab.modules.gui.helpbrowser.ScilabHelpBrowser;
    for page = [vexa_blocks, "vexa", "vexa_iir_filter", "vexa_filter_file", "vexa-peer", "vexa_standalone"]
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

    // The jar's tree: the book, then its chapters, each page once; no chapter repeats the book
    toc = vexa_jar_text("jhelptoc.xml");
    nfail = vexa_check(nfail, size(strindex(toc, "text=""vexa"""), "*") == 1, "the help tree names ""vexa"" once, as the book: " + toc);
    for page = [vexa_blocks, "vexa", "vexa_iir_filter", "vexa_filter_file", "vexa-peer", "vexa_standalone"]
        nfail = vexa_check(nfail, size(strindex(toc, "target=""" + page + """"), "*") == 1, "the help tree holds " + page + " once");
    end
    html = vexa_jar_text("SOFT_RT.html");
    nfail = vexa_check(nfail, strindex(html, ">vexa</a> &gt;&gt; <a href=""section_") <> [] & ..
                       strindex(html, ">Blocks</a> &gt; SOFT_RT") <> [], "the path of a block page reads vexa >> Blocks > SOFT_RT");
    html = vexa_jar_text("vexa.html");
    listed = %t;
    for b = vexa_blocks, listed = listed & strindex(html, "href=""" + b + ".html""") <> []; end
    nfail = vexa_check(nfail, listed, "the overview page links to each of the six blocks");
    // What is not Scilab code is not offered to run in Scilab, and links to no Scilab function
    // (the host links every word of a Scilab code box that names one: filter, file, ...)
    for page = ["vexa_iir_filter", "vexa_filter_file"]
        html = vexa_jar_text(page + ".html");
        nfail = vexa_check(nfail, strindex(html, "scilabcode") == [] & strindex(html, "scilab://") == [], ..
                           page + ": no Scilab code box, no link to a Scilab function");
    end
    html = vexa_jar_text("vexa-peer.html");
    synopsis = part(html, 1:strindex(html, "Description")(1));
    nfail = vexa_check(nfail, strindex(synopsis, "class=""screen""") <> [] & strindex(synopsis, "scilab://") == [] & ..
                       strindex(synopsis, "scilabcode") == [], "vexa-peer: the synopsis is a plain box without links");
    nfail = vexa_check(nfail, strindex(html, "scilab://filter""") == [] & strindex(html, "scilab://file""") == [], ..
                       "vexa-peer: no link to Scilab''s filter() or file()");
catch
    nfail = vexa_check(nfail, %f, "unexpected error: " + strcat(lasterror(), " | "));
end
vexa_finish(nfail);
