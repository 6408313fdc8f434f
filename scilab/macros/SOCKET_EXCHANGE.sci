// Socket exchange block: hands each input sample to a peer (by default on 127.0.0.1 port 2602,
// for instance vexa-peer) and takes the peer's answer as the output sample at the same
// position, in lock step or with up to `window` samples in flight: the simulation waits for
// every answer (or, with an answer time-out, gives up on a silent peer).
// One input and one output of nsamp x 1 doubles (none when nsamp = 0), one event input; the
// dialog and its values: vexa_socket_set.sci.
function [x,y,typ]=SOCKET_EXCHANGE(job,arg1,arg2)
    x=[]; y=[]; typ=[];
    select job
    case "set" then
        x = vexa_socket_set("SOCKET_EXCHANGE", arg1);
    case "define" then
        x = vexa_socket_define("SOCKET_EXCHANGE");
    end
endfunction
