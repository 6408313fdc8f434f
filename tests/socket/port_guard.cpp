// port_guard SECONDS: makes sure nobody listens on 127.0.0.1:2602 for SECONDS, for headless
// Scicos tests that run a diagram with no peer. Once the port is known free it detaches and
// prints the id of the process that holds it (kill it to end the guard early); exit status 1
// when somebody kept listening on the port.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "loopback_peer.h"

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 0;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: port_guard SECONDS\n");
        return 2;
    }
    vexa::test::PortGuard guard;
    if (!guard.port_free()) {
        std::fprintf(stderr, "port_guard: somebody listens on 127.0.0.1:2602\n");
        return 1;
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return 1;
    if (pid > 0) {
        std::printf("%d\n", static_cast<int>(pid));
        return 0;
    }
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    ::sleep(static_cast<unsigned>(seconds));
    return 0;
}
