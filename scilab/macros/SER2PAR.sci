// Serial-to-parallel block: nchan scalar input ports, nchan outputs of framelen samples; each
// activation event stores one sample per channel, and full frames are written out at once. The
// dialog and its values: vexa_frame_set.sci.
function [x,y,typ]=SER2PAR(job,arg1,arg2)
    x=[]; y=[]; typ=[];
    select job
    case "set" then
        x = vexa_frame_set("SER2PAR", arg1);
    case "define" then
        x = vexa_frame_define("SER2PAR");
    end
endfunction
