// The frame length that the frame blocks and IIR_FILTER take from the palette, so that blocks
// chained with their defaults agree on their port sizes. It is also the length the frame blocks
// fall back to when their integer parameters are wrong.
function n = vexa_frame_length()
    n = 50;
endfunction
