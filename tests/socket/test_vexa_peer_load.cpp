// vexa-peer under load and faults: hundreds of idle clients, blocks exchanging in lock step and
// pipelined at once, clients that reset with half a sample or with answers unread. Built twice:
// against the plain peer and against the peer built with ThreadSanitizer, which fails the run
// (exit status 66) if it saw a data race.
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "loopback_peer.h"
#include "socket_test_util.h"
#include "vexa/blocks.h"

extern char **environ;

namespace vexa::test {
namespace {

using namespace std::chrono_literals;

int connect_to(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void reset_close(int fd)
{
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

TEST(VexaPeerLoad, IdleCrowdsResetsAndHalfSamplesBesideWorkingBlocks)
{
    constexpr int kIdle = 300, kBlocks = 8, kHalf = 20, kUnread = 20;
    constexpr int kConnections = kIdle + kBlocks + kHalf + kUnread;
    int port = 0;
    ::close(listen_on(Endpoint{"127.0.0.1", 0}, 1, &port));

    const std::string log = "/tmp/vexa_peer_load_" + std::to_string(::getpid()) + ".log";
    const std::string ports = std::to_string(port), count = std::to_string(kConnections);
    const char *args[] = {VEXA_PEER_PATH, "gain", "2", "--bulk", "--quiet", "--port", ports.c_str(),
                          "--connections", count.c_str(), "--timeout", "60", nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::setenv("TSAN_OPTIONS", "exitcode=66", 1);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, VEXA_PEER_PATH, &files, nullptr, const_cast<char **>(args), environ), 0);
    posix_spawn_file_actions_destroy(&files);

    int first = -1;
    for (int i = 0; i < 100 && first < 0; ++i) {
        std::this_thread::sleep_for(50ms);
        first = connect_to(port);
    }
    ASSERT_GE(first, 0) << "the peer never listened";
    std::vector<int> idle = {first};
    for (int i = 1; i < kIdle; ++i) idle.push_back(connect_to(port));
    for (int fd : idle) EXPECT_GE(fd, 0);

    std::vector<std::thread> workers;
    std::vector<int> wrong(kBlocks, 0);
    for (int b = 0; b < kBlocks; ++b) {
        workers.emplace_back([&, b] {
            const int window = b % 2 == 0 ? 1 : 64, nsamp = 256;
            TestBlock blk(rt_socket, {nsamp}, {nsamp}, link_ipar(nsamp, {.port = port, .window = window}));
            blk.init();
            for (int u = 0; u < 20; ++u) {
                for (int i = 0; i < nsamp; ++i) blk.in(0)[static_cast<size_t>(i)] = b * 1e6 + u * 1e3 + i;
                blk.update();
                for (int i = 0; i < nsamp; ++i)
                    wrong[static_cast<size_t>(b)] += blk.out(0)[static_cast<size_t>(i)] != 2 * blk.in(0)[static_cast<size_t>(i)];
            }
            blk.end();
        });
    }
    for (int i = 0; i < kHalf; ++i) {
        const int fd = connect_to(port);
        const double x = 1.0;
        ::send(fd, &x, 4, MSG_NOSIGNAL); // half a sample, then a reset
        std::this_thread::sleep_for(1ms);
        reset_close(fd);
    }
    for (int i = 0; i < kUnread; ++i) {
        const int fd = connect_to(port);
        const double x[3] = {1, 2, 3};
        ::send(fd, x, sizeof x, MSG_NOSIGNAL); // answers never read
        std::this_thread::sleep_for(1ms);
        reset_close(fd);
    }
    for (auto &w : workers) w.join();
    for (int b = 0; b < kBlocks; ++b) EXPECT_EQ(wrong[static_cast<size_t>(b)], 0) << "block " << b;
    for (int fd : idle)
        if (fd >= 0) ::close(fd);

    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    FILE *f = std::fopen(log.c_str(), "r");
    std::string text;
    if (f != nullptr) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    std::remove(log.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    EXPECT_EQ(text.find("ThreadSanitizer"), std::string::npos) << text;
}

} // namespace
} // namespace vexa::test
