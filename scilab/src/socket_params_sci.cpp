// Writes vexa_socket_params.sci, the socket blocks' parameters as the toolbox's dialogs read
// them, from the header the library and the peer are built with: the dialogs cannot store what
// the blocks refuse, nor fill in another default. Run by the toolbox's build.
#include <cstdio>

#include "socket_params.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.sci\n", argv[0]);
        return 2;
    }
    std::FILE *out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    using namespace vexa;
    std::fprintf(out,
                 "// Written by the build from src/socket_params.h (scilab/src/socket_params_sci.cpp): the\n"
                 "// socket blocks' defaults and limits, and where each value lies in model.ipar (from 1).\n"
                 "function p = vexa_socket_params()\n"
                 "    p = struct();\n"
                 "    p.host = \"%s\"; p.port = %d; p.connect_ms = %d;\n"
                 "    p.max_port = %d; p.max_connect_ms = %d; p.max_answer_ms = %d; p.max_host_bytes = %d;\n"
                 "    p.max_window = %d; p.max_reconnect_ms = %d; p.max_spin_us = %d;\n"
                 "    p.ipar_port = %d; p.ipar_connect = %d; p.ipar_window = %d; p.ipar_answer = %d;\n"
                 "    p.ipar_host = %d; p.tail = %d;\n"
                 "endfunction\n",
                 kDefaultHost, kDefaultPort, kDefaultConnectMs, kMaxPort, kMaxConnectMs, kMaxAnswerMs, kMaxHostBytes,
                 kMaxWindow, kMaxReconnectMs, kMaxSpinUs, kPortIpar + 1, kConnectIpar + 1, kWindowIpar + 1,
                 kAnswerIpar + 1, kHostIpar + 1, kTailIpar);
    // The dialogs write the tail in this order.
    static_assert(kReconnectAfterHost == 0 && kSpinAfterHost == 1);
    return std::fclose(out) == 0 ? 0 : 1;
}
