// Soft real-time block: paces the simulation against the wall clock. Each activation event waits
// for the next deadline, one period after the previous one, and reports on three scalar outputs
// the elapsed time, the step time and the slack, in seconds.
// Dialog values (graphics.exprs): [prio; method; mode; period];
// model.ipar = [prio; method; mode; period].
function [x,y,typ]=SOFT_RT(job,arg1,arg2)
    x=[]; y=[]; typ=[];
    select job
    case "set" then
        x=arg1;
        graphics=arg1.graphics; model=arg1.model; exprs=graphics.exprs;
        while %t do
            [ok,prio,method,mode,period,exprs]=scicos_getvalue( ..
                [msprintf(gettext("Set %s block parameters"), "SOFT_RT"); " "; ..
                 "Soft real-time: waits on each activation event for the next deadline"; " "], ..
                ["Real-time priority (0: no, 1: highest round-robin priority and locked memory)"; ..
                 "Wait method (-1: none, 0: RTC, 1: Select, 2: NanoSleep, 3: HPET)"; ..
                 "Deadline mode (0: RTC/HPET count from the end of the wait, 1: fixed period)"; ..
                 "Period (ms)"], ..
                list("intvec",1,"intvec",1,"intvec",1,"intvec",1), exprs);
            if ~ok then break, end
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
            end
            if ok then
                // no input; elapsed time, step time and slack as three 1x1 outputs
                [model,graphics,ok]=set_io(model,graphics, list(zeros(0,2), []), ..
                    list([1,1; 1,1; 1,1], [1; 1; 1]), 1, []);
            end
            if ok then
                model.ipar = [prio; method; mode; period];
                graphics.exprs = exprs;
                x.graphics = graphics; x.model = model;
                break
            end
        end
    case "define" then
        prio = 0; method = 2; mode = 1; period = 10;
        model = scicos_model();
        model.sim = list("sci_soft_rt", 4);
        model.in = []; model.in2 = []; model.intyp = [];
        model.out = [1; 1; 1]; model.out2 = [1; 1; 1]; model.outtyp = [1; 1; 1];
        model.evtin = 1;
        model.evtout = [];
        model.ipar = [prio; method; mode; period];
        model.rpar = [];
        model.blocktype = "d";
        model.dep_ut = [%f %f];
        exprs = [string(prio); string(method); string(mode); string(period)];
        x = standard_define([8 4], model, exprs, []);
        // Xcos fills the face in from the dialog values (%n$s is exprs(n)) whenever they change.
        x.graphics.style = "blockWithLabel;align=left;spacingLeft=8;displayedLabel=SOFT_RT<BR>period %4$s ms<BR>wait method %2$s";
        x.graphics.out_label = ["elapsed"; "step"; "slack"];
    end
endfunction
