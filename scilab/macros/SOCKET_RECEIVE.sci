// Socket receive block: reads the samples that a peer (by default on 127.0.0.1 port 2602, for
// instance vexa-peer in a stream mode) sends, nsamp per activation event; it never sends.
// No input, one output of nsamp x 1 doubles (none when nsamp = 0), one event input; the dialog
// and its values: vexa_socket_set.sci.
function [x,y,typ]=SOCKET_RECEIVE(job,arg1,arg2)
    x=[]; y=[]; typ=[];
    select job
    case "set" then
        x = vexa_socket_set("SOCKET_RECEIVE", arg1);
    case "define" then
        x = vexa_socket_define("SOCKET_RECEIVE");
    end
endfunction
