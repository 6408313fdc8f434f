// Face of a SOFT_RT block for its dialog values: the period and the wait method by name, as the
// block announces it on the console at initialisation.
function style = vexa_soft_rt_face(method, period)
    names = ["No Waiting", "RTC", "Select", "NanoSleep", "HPET"];   // methods -1 to 3
    if method >= -1 & method <= 3 & method == int(method) then
        wait = names(method + 2);
    else
        wait = "wait method " + string(method);   // waits not at all, as No Waiting
    end
    style = "blockWithLabel;align=left;spacingLeft=8;displayedLabel=SOFT_RT<BR>period " + ..
            string(period) + " ms<BR>" + wait;
endfunction

