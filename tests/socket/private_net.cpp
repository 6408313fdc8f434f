// private_net PORT COMMAND [ARGS...]: runs COMMAND in a network namespace of its own, with only
// the loopback interface, up, so that no other program on the machine can hold or answer on
// PORT while the tests use it. Where the system allows no such namespace (neither directly nor
// inside a user namespace), COMMAND runs in the machine's own network, but only when nobody
// holds PORT there: otherwise private_net fails, naming the process that holds it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool write_file(const char *path, const std::string &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// A namespace of our own: directly when privileged, else inside a user namespace that maps
// our own user to root.
bool enter_private_network(std::string &why)
{
    if (::unshare(CLONE_NEWNET) == 0) return true;
    why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        why += std::string("; unshare(CLONE_NEWUSER | CLONE_NEWNET): ") + std::strerror(errno);
        return false;
    }
    (void)write_file("/proc/self/setgroups", "deny");
    if (!write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        why += "; cannot map the user into the user namespace";
        return false;
    }
    return true;
}

bool loopback_up(std::string &why)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    const bool ok = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, true) &&
                    ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    if (!ok) why = std::string("cannot bring the loopback interface up: ") + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return ok;
}

// The inode of a TCP socket bound to `port` (any address, any state but TIME_WAIT), or 0.
unsigned long socket_on_port(int port)
{
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        FILE *f = std::fopen(table, "r");
        if (f == nullptr) continue;
        char line[512];
        (void)std::fgets(line, sizeof line, f); // heading
        while (std::fgets(line, sizeof line, f) != nullptr) {
            char local[128];
            unsigned state = 0;
            unsigned long inode = 0;
            if (std::sscanf(line, " %*d: %127s %*s %x %*s %*s %*s %*d %*d %lu", local, &state, &inode) != 3) continue;
            const char *colon = std::strrchr(local, ':');
            if (colon == nullptr || std::strtol(colon + 1, nullptr, 16) != port) continue;
            if (state == 0x06 /* TIME_WAIT */ || inode == 0) continue;
            std::fclose(f);
            return inode;
        }
        std::fclose(f);
    }
    return 0;
}

// The process holding socket `inode`, as "PID (NAME)", or "" when no visible process does.
std::string holder_of(unsigned long inode)
{
    const std::string want = "socket:[" + std::to_string(inode) + "]";
    DIR *proc = ::opendir("/proc");
    if (proc == nullptr) return "";
    std::string found;
    while (dirent *p = ::readdir(proc)) {
        if (p->d_name[0] < '0' || p->d_name[0] > '9') continue;
        const std::string base = std::string("/proc/") + p->d_name;
        DIR *fds = ::opendir((base + "/fd").c_str());
        if (fds == nullptr) continue;
        while (dirent *d = ::readdir(fds)) {
            char target[128];
            const ssize_t n = ::readlink((base + "/fd/" + d->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = '\0';
            if (want != target) continue;
            char name[64] = "?";
            if (FILE *c = std::fopen((base + "/comm").c_str(), "r")) {
                if (std::fgets(name, sizeof name, c) != nullptr) name[std::strcspn(name, "\n")] = '\0';
                std::fclose(c);
            }
            found = std::string(p->d_name) + " (" + name + ")";
            break;
        }
        ::closedir(fds);
        if (!found.empty()) break;
    }
    ::closedir(proc);
    return found;
}

} // namespace

int main(int argc, char **argv)
{
    const int port = argc > 2 ? std::atoi(argv[1]) : 0;
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "usage: private_net PORT COMMAND [ARGS...]\n");
        return 2;
    }
    std::string why;
    if (!(enter_private_network(why) && loopback_up(why))) {
        if (const unsigned long inode = socket_on_port(port)) {
            const std::string who = holder_of(inode);
            std::fprintf(stderr,
                         "private_net: no private network namespace here (%s), and port %d is held by %s; "
                         "stop it, or run the tests as root\n",
                         why.c_str(), port,
                         who.empty() ? ("a process this user cannot see (socket inode " + std::to_string(inode) + ")").c_str()
                                     : ("process " + who).c_str());
            return 1;
        }
    }
    ::execvp(argv[2], argv + 2);
    std::fprintf(stderr, "private_net: %s: %s\n", argv[2], std::strerror(errno));
    return 127;
}
