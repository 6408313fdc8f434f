// Parallel-to-serial block: nchan input ports of framelen samples, nchan scalar outputs; each
// activation event plays the next sample of the frames taken from the inputs. The dialog and its
// values: vexa_frame_set.sci.
function [x,y,typ]=PAR2SER(job,arg1,arg2)
    x=[]; y=[]; typ=[];
    select job
    case "set" then
        x = vexa_frame_set("PAR2SER", arg1);
    case "define" then
        x = vexa_frame_define("PAR2SER");
    end
endfunction
