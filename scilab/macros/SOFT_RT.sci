// Soft real-time block: paces the simulation against the wall clock. Each activation event waits
// for the next deadline, one period after the previous one, and reports on three scalar outputs
// the elapsed time, the step time and the slack, in seconds; on request a fourth output counts
// the updates that found their deadline passed.
// Dialog values (graphics.exprs): [prio; method; mode; period; margin; policy; count]; a block
// saved with the first four alone reads as margin 0, policy 0 and no count.
// model.ipar = [prio; method; mode; period], followed by [margin; policy] when either is non-zero.
function [x,y,typ]=SOFT_RT(job,arg1,arg2)
    x=[]; y=[]; typ=[];
    select job
    case "set" then
        x=arg1;
        graphics=arg1.graphics; model=arg1.model; exprs=graphics.exprs;
        // the values that pace a block saved before margin, policy and count existed as it did
        legacy = ["0"; "0"; "0"];
        nexprs = size(exprs, "*");
        if nexprs < 7 then exprs = [exprs(:); legacy(max(1, nexprs - 3):3)]; end
        while %t do
            [ok,prio,method,mode,period,margin,policy,count,exprs]=scicos_getvalue( ..
                [msprintf(gettext("Set %s block parameters"), "SOFT_RT"); " "; ..
                 "Soft real-time: waits on each activation event for the next deadline"; ..
                 "A spin margin m sleeps until m us before the deadline and then reads the clock"; ..
                 "until it: the update ends within a few us of its deadline instead of 0.1 to 0.2 ms"; ..
                 "after it. It costs about m us of one core per period: measured, 200 us takes 1.6 to 1.9 %";  ..
                 "of a core at 10 ms and 14 to 20 % at 1 ms."; " "], ..
                ["Real-time priority (0: no, 1: highest round-robin priority, and locked memory where safe)"; ..
                 "Wait method (-1: none, 0: RTC, 1: Select, 2: NanoSleep, 3: HPET)"; ..
                 "Deadline mode (0: RTC/HPET count from the end of the wait, 1: fixed period)"; ..
                 "Period (ms)"; ..
                 "Spin margin (us, 0: none; at most the period, and 1 s)"; ..
                 "Missed deadline (0: catch up with every period, 1: skip to the next period)"; ..
                 "Count missed deadlines on a fourth output (0: no, 1: yes)"], ..
                list("intvec",1,"intvec",1,"intvec",1,"intvec",1,"intvec",1,"intvec",1,"intvec",1), exprs);
            if ~ok then break, end
            max_margin = min(1000 * period, 1000000);
            // period * 1000 must fit the 32-bit signed microsecond count of the block
            if and(prio <> [0 1]) then
                message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Real-time priority", string(prio)); ..
                         msprintf(gettext("Must be in the interval %s."), "[0, 1]")]);
                ok = %f;
            elseif method < -1 | method > 3 | method <> int(method) then
                message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Wait method", string(method)); ..
                         msprintf(gettext("Must be in the interval %s."), "[-1, 3]")]);
                ok = %f;
            elseif and(mode <> [0 1]) then
                message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Deadline mode", string(mode)); ..
                         msprintf(gettext("Must be in the interval %s."), "[0, 1]")]);
                ok = %f;
            elseif period < 0 | period > 2147483 | period <> int(period) then
                message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Period", string(period)); ..
                         msprintf(gettext("Must be in the interval %s."), "[0, 2147483]")]);
                ok = %f;
            elseif margin < 0 | margin > max_margin | margin <> int(margin) then
                message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Spin margin", string(margin)); ..
                         msprintf(gettext("Must be in the interval %s."), "[0, " + string(max_margin) + "]")]);
                ok = %f;
            elseif and(policy <> [0 1]) then
                message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Missed deadline", string(policy)); ..
                         msprintf(gettext("Must be in the interval %s."), "[0, 1]")]);
                ok = %f;
            elseif and(count <> [0 1]) then
                message([msprintf(gettext("Wrong value for ''%s'' parameter: %s."), "Count missed deadlines", string(count)); ..
                         msprintf(gettext("Must be in the interval %s."), "[0, 1]")]);
                ok = %f;
            end
            if ok then
                // no input; elapsed time, step time and slack (and the count) as 1x1 outputs
                nout = 3 + count;
                nold = size(model.out, "*");
                [model,graphics,ok]=set_io(model,graphics, list(zeros(0,2), []), ..
                    list(ones(nout, 2), ones(nout, 1)), 1, []);
            end
            if ok then
                model.ipar = [prio; method; mode; period];
                if margin <> 0 | policy <> 0 then model.ipar = [model.ipar; margin; policy]; end
                graphics.exprs = exprs;
                graphics.style = vexa_soft_rt_face(method, period);
                // The host spreads the outputs evenly over the height and then puts each on its
                // grid: the height per output that puts three on the grid (define's 4) does so
                // for four as well.
                if nout <> nold then graphics.sz(2) = graphics.sz(2) * (nout + 1) / (nold + 1); end
                graphics.out_label = ["elapsed"; "step"; "slack"; "missed"](1:nout);
                x.graphics = graphics; x.model = model;
                break
            end
        end
    case "define" then
        // a 200 us spin: step-time error within a few us for about 2 % of a core at 10 ms
        prio = 0; method = 2; mode = 1; period = 10; margin = 200; policy = 0; count = 0;
        model = scicos_model();
        model.sim = list("sci_soft_rt", 4);
        model.in = []; model.in2 = []; model.intyp = [];
        model.out = [1; 1; 1]; model.out2 = [1; 1; 1]; model.outtyp = [1; 1; 1];
        model.evtin = 1;
        model.evtout = [];
        model.ipar = [prio; method; mode; period; margin; policy];
        model.rpar = [];
        model.blocktype = "d";
        model.dep_ut = [%f %f];
        exprs = [string(prio); string(method); string(mode); string(period); string(margin); string(policy); string(count)];
        x = standard_define([8 4], model, exprs, []);
        x.graphics.style = vexa_soft_rt_face(method, period);
        x.graphics.out_label = ["elapsed"; "step"; "slack"];
    end
endfunction
