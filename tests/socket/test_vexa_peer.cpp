// vexa-peer, run as a separate process, driven by the socket blocks.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/tcp.h>
#include <sched.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "filter_file_kinds.h"
#include "loopback_peer.h"
#include "peer_process.h"
#include "sanitizers.h"
#include "socket_test_util.h"
#include "vexa/blocks.h"
#include "vexa/iir_filter.h"

namespace vexa::test {
namespace {

using namespace std::chrono_literals;

std::string temp_path(const std::string &name)
{
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/vexa_peer_test_" + std::to_string(::getpid()) + "_" + name;
}

struct Outcome {
    int status;
    std::string out;
};

// Runs a shell command, returns its exit status and standard output.
Outcome run(const std::string &command)
{
    Outcome r{-1, {}};
    FILE *p = ::popen(command.c_str(), "r");
    if (p == nullptr) return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) r.out += buf;
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// vexa-peer in the background for one test; killed at the end whatever happened.
class RunningPeer {
public:
    // Retries for a few seconds while the port is still taken (by another test program).
    // `shell` runs first in the same shell (to lower a limit for the peer alone).
    explicit RunningPeer(const std::string &args, const std::string &shell = "") : log_(temp_path("log"))
    {
        for (int attempt = 0; attempt < 25 && pid_ < 0; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(200ms);
            const std::string start = std::string(VEXA_PEER_PATH) + " " + args + " --timeout 30 --background --log " + log_;
            const Outcome r = run(shell.empty() ? start : shell + " && " + start);
            // The process id is all the peer prints on standard output with --background.
            if (r.status == 0 && r.out.find_first_not_of("0123456789\n") == std::string::npos)
                pid_ = std::atoi(r.out.c_str());
        }
    }
    RunningPeer(const RunningPeer &) = delete;
    RunningPeer &operator=(const RunningPeer &) = delete;
    ~RunningPeer()
    {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
        std::remove(log_.c_str());
    }
    bool started() const { return pid_ > 0; }
    int pid() const { return pid_; }
    // Descriptors the peer holds below `limit`.
    int descriptors_below(int limit) const
    {
        int n = 0;
        for (int fd = 0; fd < limit; ++fd)
            n += ::access(("/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(fd)).c_str(), F_OK) == 0;
        return n;
    }
    std::string log_now() const { return read_text(log_); }
    // The log once it holds `n` connection summaries (waiting at most 3 s).
    std::string log_after(int n) const
    {
        std::string text;
        for (int i = 0; i < 60; ++i) {
            text = read_text(log_);
            int found = 0;
            for (size_t at = text.find("ended ("); at != std::string::npos; at = text.find("ended (", at + 1)) ++found;
            if (found >= n) break;
            std::this_thread::sleep_for(50ms);
        }
        return text;
    }

private:
    std::string log_;
    int pid_ = -1;
};

TEST(VexaPeer, CommandLine)
{
    const Outcome help = run(std::string(VEXA_PEER_PATH) + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: vexa-peer MODE [OPTIONS]\n", 0), 0u) << help.out;
    for (const char *name : {"echo", "gain G", "filter FILE", "sine", "ramp", "file FILE", "--rate", "--count"})
        EXPECT_NE(help.out.find(name), std::string::npos) << name;

    struct Bad {
        const char *args;
        int status;
    };
    for (const Bad &b : {Bad{"", 2}, Bad{"bogus", 2}, Bad{"gain", 2}, Bad{"gain two", 2}, Bad{"echo --rate 0", 2},
                         Bad{"echo --count -1", 2}, Bad{"echo --nope", 2}, Bad{"filter /nonexistent/f.txt", 1},
                         Bad{"file /nonexistent/s.txt", 1}}) {
        SCOPED_TRACE(b.args);
        EXPECT_EQ(run(std::string(VEXA_PEER_PATH) + " " + b.args + " 2>/dev/null").status, b.status);
    }
}

TEST(VexaPeer, EchoesBitForBitAndSummarisesTheConnection)
{
    RunningPeer peer("echo --connections 1");
    ASSERT_TRUE(peer.started());
    const std::vector<std::uint64_t> bits = {0x8000000000000000u, 0x7ff0000000000000u, 0xfff8dead0000beefu,
                                             0x7ff0000000000001u, 0x0000000000000001u, 0xc00921fb54442d18u};
    TestBlock blk(rt_socket, {6}, {6}, {6});
    for (size_t i = 0; i < bits.size(); ++i) blk.in(0)[i] = from_bits(bits[i]);
    blk.init();
    blk.update();
    blk.update();
    for (size_t i = 0; i < bits.size(); ++i) EXPECT_EQ(to_bits(blk.out(0)[i]), bits[i]) << i;
    blk.end();
    const std::string log = peer.log_after(1);
    EXPECT_NE(log.find("vexa-peer: listening on 127.0.0.1:2602 (echo)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("vexa-peer: connection 1 ended (closed by the block): 12 samples received, 12 sent, "
                       "12 round trips, "),
              std::string::npos)
        << log;
}

TEST(VexaPeer, ServesTwoBlocksAtOnce)
{
    // Updates alternate between the blocks: a peer serving one connection after the other
    // would leave the second block waiting for ever.
    RunningPeer peer("gain -0.5 --connections 2");
    ASSERT_TRUE(peer.started());
    TestBlock a(rt_socket, {2}, {2}, {2});
    TestBlock b(rt_socket, {1}, {1}, {1});
    a.init();
    b.init();
    for (int k = 1; k <= 3; ++k) {
        a.in(0) = {1.0 * k, -3.0 * k};
        b.in(0) = {1e300 * k};
        a.update();
        b.update();
        EXPECT_EQ(a.out(0), (std::vector<double>{-0.5 * k, 1.5 * k}));
        EXPECT_EQ(b.out(0)[0], -0.5 * (1e300 * k));
    }
    a.end();
    b.end();
    const std::string log = peer.log_after(2);
    EXPECT_NE(log.find(" 6 round trips"), std::string::npos) << log;
    EXPECT_NE(log.find(" 3 round trips"), std::string::npos) << log;
}

TEST(VexaPeer, AnswersThroughAFilterFileWithFreshHistoryPerConnection)
{
    const std::string path = temp_path("filter.txt");
    {
        std::ofstream f(path);
        f << "# a second-order low-pass\nNAME lowpass\nNTAPS 3\nGAIN 0.5\n"
             "COEFF 0.2 1\nCOEFF 0.4 -0.6\nCOEFF 0.2 0.25\n";
    }
    IIRfilt reference{};
    reference.gain = 1.0;
    reference.a[0] = 1.0;
    ASSERT_EQ(readIIRfilt(path.c_str(), &reference), 0);

    std::vector<double> x(32);
    for (size_t i = 0; i < x.size(); ++i) x[i] = i == 0 ? 1.0 : std::sin(0.3 * static_cast<double>(i));
    std::vector<double> expected(x.size());
    IIRfilt f = reference;
    for (size_t i = 0; i < x.size(); ++i) mIIRfilter(&f, &x[i], &expected[i], 1);

    RunningPeer peer("filter " + path + " --connections 2");
    ASSERT_TRUE(peer.started());
    for (int connection = 0; connection < 2; ++connection) {
        SCOPED_TRACE(connection);
        TestBlock blk(rt_socket, {8}, {8}, {8});
        blk.init();
        for (size_t at = 0; at < x.size(); at += 8) {
            std::copy(x.begin() + static_cast<long>(at), x.begin() + static_cast<long>(at + 8), blk.in(0).begin());
            blk.update();
            for (size_t i = 0; i < 8; ++i) EXPECT_TRUE(same_bits(blk.out(0)[i], expected[at + i])) << at + i;
        }
        blk.end();
    }
    std::remove(path.c_str());
}

TEST(VexaPeer, StreamsARampAndClosesAfterTheCount)
{
    RunningPeer peer("ramp --start -3 --step 0.5 --count 7 --unpaced --connections 1");
    ASSERT_TRUE(peer.started());
    TestBlock blk(rt_socketin, {}, {7}, {7});
    blk.init();
    blk.update();
    EXPECT_EQ(blk.out(0), (std::vector<double>{-3, -2.5, -2, -1.5, -1, -0.5, 0}));
    blk.out(0).assign(7, kUntouched);
    blk.update(); // the peer has closed: nothing more arrives
    EXPECT_EQ(blk.out(0), std::vector<double>(7, kUntouched));
    EXPECT_EQ(block_socket(blk), kNoSocket);
    blk.end();
    const std::string log = peer.log_after(1);
    EXPECT_NE(log.find("ended (all samples sent): 0 samples received, 7 sent, 0 round trips"), std::string::npos) << log;
}

TEST(VexaPeer, StreamsAPacedSine)
{
    const double rate = 4000, freq = 100, amp = 3, phase = 0.5;
    RunningPeer peer("sine --rate 4000 --frequency 100 --amplitude 3 --phase 0.5 --count 40 --connections 1");
    ASSERT_TRUE(peer.started());
    TestBlock blk(rt_socketin, {}, {20}, {20});
    blk.init();
    const auto t0 = std::chrono::steady_clock::now();
    for (int update = 0; update < 2; ++update) {
        blk.update();
        for (int i = 0; i < 20; ++i) {
            const double n = 20.0 * update + i;
            EXPECT_EQ(blk.out(0)[static_cast<size_t>(i)], amp * std::sin(2.0 * std::numbers::pi * freq * n / rate + phase)) << n;
        }
    }
    // Sample 39 is due 39/4000 s after the connection.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 9ms);
    blk.end();
}

TEST(VexaPeer, StreamsTheSamplesOfAFileFromTheStartAgain)
{
    const std::string path = temp_path("samples.txt");
    {
        std::ofstream f(path);
        f << "1 2.5   # first line\n\n-inf\t1e-300\n# only a comment\n-0\n";
    }
    RunningPeer peer("file " + path + " --count 8 --unpaced --connections 1");
    ASSERT_TRUE(peer.started());
    TestBlock blk(rt_socketin, {}, {8}, {8});
    blk.init();
    blk.update();
    const std::vector<double> expected = {1, 2.5, -INFINITY, 1e-300, -0.0, 1, 2.5, -INFINITY};
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(same_bits(blk.out(0)[i], expected[i])) << i;
    blk.end();
    std::remove(path.c_str());
}


// A port nobody listens on now (the test runs in a network of its own).
int free_port()
{
    int port = 0;
    const int fd = listen_on(Endpoint{"127.0.0.1", 0}, 1, &port);
    ::close(fd);
    return port;
}

std::string peer(const std::string &args) { return std::string(VEXA_PEER_PATH) + " " + args; }

TEST(VexaPeer, RefusesWhatItCannotServe)
{
    const std::string no_taps = temp_path("no_taps.txt");
    {
        std::ofstream f(no_taps);
        f << "# comments only\nNAME nothing\n";
    }
    struct Bad {
        const char *args;
        int status;
        const char *says; // on standard error
    };
    const std::string nt = "filter " + no_taps;
    for (const Bad &b : {Bad{nt.c_str(), 1, "sets no taps"},
                         Bad{"sine --rate 1e-300", 2, "--rate needs a rate from 1e-6 to 1e9"},
                         Bad{"sine --rate 1e10", 2, "--rate needs"},
                         Bad{"echo --port 65536", 2, "--port needs"},
                         Bad{"echo --cpu 100000", 2, "--cpu needs"},
                         Bad{"echo --idle 0", 2, "--idle needs"},
                         Bad{"ramp --bulk", 2, "--bulk goes with an answer mode"},
                         Bad{"echo --bind localhost", 1, "--bind needs an IPv4 or IPv6 address"},
                         Bad{"echo --background --log /nonexistent/dir/log", 1, "cannot open the log"}}) {
        SCOPED_TRACE(b.args);
        const Outcome r = run(peer(b.args) + " --timeout 5 2>&1 >/dev/null");
        EXPECT_EQ(r.status, b.status);
        EXPECT_NE(r.out.find(b.says), std::string::npos) << r.out;
    }
    // With --background and a log it cannot open, no process id is handed out.
    EXPECT_EQ(run(peer("echo --background --log /nonexistent/dir/log 2>/dev/null")).out, "");
    std::remove(no_taps.c_str());
}

class VexaPeerFilterFile : public testing::TestWithParam<FilterFileKind> {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vexa-peer-filter-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/" + GetParam().name;
        ASSERT_TRUE(GetParam().make(path_)) << path_;
    }
    void TearDown() override
    {
        std::remove(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    std::string dir_, path_;
};

// Only a regular file of at most 1 MiB is read: anything else ends the start at once with one
// line naming the path and the reason (`timeout` bounds a peer that would hang instead).
TEST_P(VexaPeerFilterFile, OnlyARegularFileOfAtMost1MiBIsRead)
{
    const FilterFileKind &kind = GetParam();
    if (kind.refusal) {
        const Outcome r = run("timeout 10 " + peer("filter " + path_) + " --timeout 5 2>&1 >/dev/null");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "vexa-peer: filter file " + path_ + " " + kind.refusal + "\n");
        return;
    }
    RunningPeer running("filter " + path_ + " --connections 1");
    ASSERT_TRUE(running.started());
    TestBlock blk(rt_socket, {4}, {4}, {4});
    blk.in(0) = {1, 2, 3, 4};
    blk.init();
    blk.update();
    blk.end();
    EXPECT_EQ(blk.out(0), (std::vector<double>{0.5, 1.5, 2.5, 3.5}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, VexaPeerFilterFile, testing::ValuesIn(kFilterFileKinds),
                         [](const testing::TestParamInfo<FilterFileKind> &info) { return std::string(info.param.name); });

TEST(VexaPeer, ListensWhereItIsToldAndWarnsOffLoopback)
{
    const int port = free_port();
    RunningPeer loop("gain 2 --bulk --port " + std::to_string(port) + " --bind 127.0.0.2 --connections 1");
    ASSERT_TRUE(loop.started());
    TestBlock blk(rt_socket, {200}, {200}, link_ipar(200, {.port = port, .window = 64, .host = "127.0.0.2"}));
    for (size_t i = 0; i < 200; ++i) blk.in(0)[i] = 0.5 * static_cast<double>(i) - 3;
    blk.init();
    blk.update();
    for (size_t i = 0; i < 200; ++i) EXPECT_EQ(blk.out(0)[i], 2 * blk.in(0)[i]) << i;
    blk.end();
    const std::string log = loop.log_after(1);
    EXPECT_NE(log.find("listening on 127.0.0.2:" + std::to_string(port) + " (gain 2)"), std::string::npos) << log;
    EXPECT_EQ(log.find("warning"), std::string::npos) << log;

    const Outcome wide = run(peer("echo --bind 0.0.0.0 --port " + std::to_string(free_port()) + " --timeout 0.2 2>&1"));
    EXPECT_NE(wide.out.find("warning: listening on 0.0.0.0:"), std::string::npos) << wide.out;
    EXPECT_NE(wide.out.find("answers anyone who can connect"), std::string::npos) << wide.out;
}

TEST(VexaPeer, HonoursTheCountWhenAnswering)
{
    const int port = free_port();
    RunningPeer p("echo --count 5 --port " + std::to_string(port) + " --connections 1");
    ASSERT_TRUE(p.started());
    TestBlock blk(rt_socket, {8}, {8}, link_ipar(8, {.port = port}));
    blk.init();
    blk.in(0) = {1, 2, 3, 4, 5, 6, 7, 8};
    blk.update();
    EXPECT_EQ(blk.out(0), (std::vector<double>{1, 2, 3, 4, 5, kUntouched, kUntouched, kUntouched}));
    EXPECT_EQ(block_socket(blk), kNoSocket);
    blk.end();
    const std::string log = p.log_after(1);
    EXPECT_NE(log.find("ended (count reached): 5 samples received, 5 sent"), std::string::npos) << log;
}

TEST(VexaPeer, StreamsASampleFileWrittenAsOneLongLine)
{
    const std::string path = temp_path("row.txt");
    std::vector<double> row(1000);
    {
        std::ofstream f(path);
        for (size_t i = 0; i < row.size(); ++i) {
            row[i] = 1.0 / 3.0 + static_cast<double>(i) * 1e-7;
            char text[40];
            std::snprintf(text, sizeof text, "%.17g ", row[i]);
            f << text;
        }
        f << "\n";
    }
    const int port = free_port();
    RunningPeer p("file " + path + " --unpaced --port " + std::to_string(port) + " --connections 1");
    ASSERT_TRUE(p.started());
    TestBlock blk(rt_socketin, {}, {1000}, link_ipar(1000, {.port = port}));
    blk.init();
    blk.update();
    for (size_t i = 0; i < row.size(); ++i) ASSERT_EQ(blk.out(0)[i], row[i]) << i;
    blk.end();
    const std::string log = p.log_after(1);
    EXPECT_NE(log.find("ended (all samples sent): 0 samples received, 1000 sent"), std::string::npos) << log;
    std::remove(path.c_str());
}

TEST(VexaPeer, ClosesIdleConnections)
{
    const int port = free_port();
    RunningPeer p("echo --idle 0.3 --port " + std::to_string(port) + " --connections 1");
    ASSERT_TRUE(p.started());
    TestBlock blk(rt_socket, {1}, {1}, link_ipar(1, {.port = port}));
    blk.init();
    const std::string log = p.log_after(1);
    EXPECT_NE(log.find("connection 1 ended (idle): 0 samples received"), std::string::npos) << log;
    blk.update(); // the peer is gone: the update stops, the block gives the connection up
    EXPECT_EQ(blk.out(0)[0], kUntouched);
    blk.end();
}

// Idle raw connections to `port`.
class Crowd {
public:
    Crowd(int port, int n)
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < n; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) break;
            if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
                ::close(fd);
                break;
            }
            fds_.push_back(fd);
        }
    }
    ~Crowd() { clear(); }
    size_t size() const { return fds_.size(); }
    // How many the peer has closed, waiting up to `ms` for the first (an idle one reads nothing else).
    size_t closed_by_peer(int ms) const
    {
        std::vector<pollfd> p;
        for (int fd : fds_) p.push_back({fd, POLLIN, 0});
        return ::poll(p.data(), p.size(), ms) > 0 ? static_cast<size_t>(std::count_if(p.begin(), p.end(), [](const pollfd &q) { return q.revents != 0; })) : 0;
    }
    void clear()
    {
        for (int fd : fds_) ::close(fd);
        fds_.clear();
    }

private:
    std::vector<int> fds_;
};

struct Limit {
    const char *name;
    const char *ulimit; // lowered for the peer only
    const char *logged;
};

class VexaPeerUnderLimits : public testing::TestWithParam<Limit> {};

TEST_P(VexaPeerUnderLimits, MeetsTheLimitAndServesOn)
{
#ifdef VEXA_ASAN
    // The sanitizer's shadow memory alone exceeds the lowered address space.
    if (std::string(GetParam().name) == "threads") GTEST_SKIP() << "not with AddressSanitizer";
#endif
    const int port = free_port();
    RunningPeer p(std::string("--quiet echo --port ") + std::to_string(port), GetParam().ulimit);
    ASSERT_TRUE(p.started());
    {
        Crowd crowd(port, 120);
        EXPECT_EQ(crowd.size(), 120u);
        // Wait until the peer has met the limit.
        std::string log;
        for (int i = 0; i < 100 && log.find(GetParam().logged) == std::string::npos; ++i) {
            std::this_thread::sleep_for(50ms);
            log = p.log_now();
        }
        EXPECT_NE(log.find(GetParam().logged), std::string::npos) << log;
    }
    // The crowd has gone: the peer serves again.
    std::this_thread::sleep_for(300ms);
    TestBlock blk(rt_socket, {3}, {3}, link_ipar(3, {.port = port, .window = 3}));
    blk.in(0) = {1, 2, 3};
    const Console c = console_of([&] {
        blk.init();
        blk.update();
    });
    EXPECT_EQ(blk.out(0), (std::vector<double>{1, 2, 3})) << c.out << c.err << p.log_now();
    blk.end();
}

INSTANTIATE_TEST_SUITE_P(Limits, VexaPeerUnderLimits,
                         testing::Values(Limit{"descriptors", "ulimit -n 64", "ended (closed for a new connection at the descriptor limit)"},
                                         Limit{"threads", "ulimit -v 400000", "in the last second: no thread could be started"}),
                         [](const auto &info) { return info.param.name; });

TEST(VexaPeer, AtTheDescriptorLimitClosesTheConnectionIdleLongest)
{
    const int port = free_port();
    constexpr int kLimit = 16;
    RunningPeer p("--quiet echo --port " + std::to_string(port), "ulimit -n " + std::to_string(kLimit));
    ASSERT_TRUE(p.started());
    // Beside the standard streams, listener, spare (and whatever the shell left open).
    const int room = kLimit - p.descriptors_below(kLimit);
    ASSERT_GE(room, 4);
    // The first connection is busy throughout; the second is idle longest, the others that fit
    // idle for a little less.
    TestBlock busy(rt_socket, {1}, {1}, link_ipar(1, {.port = port}));
    int wrong = 0;
    const auto exchange = [&](double x) {
        busy.in(0) = {x};
        busy.update();
        wrong += busy.out(0)[0] != x;
    };
    console_of([&] { busy.init(); });
    Crowd idlest(port, 1);
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(100ms);
        exchange(i);
    }
    Crowd idle(port, room - 2);
    ASSERT_EQ(idlest.size() + idle.size(), static_cast<size_t>(room - 1));
    for (int i = 0; i < 12; ++i) {
        std::this_thread::sleep_for(100ms);
        exchange(i);
    }
    EXPECT_EQ(idlest.closed_by_peer(0) + idle.closed_by_peer(0), 0u) << "closed before the limit was met";

    TestBlock newcomer(rt_socket, {3}, {3}, link_ipar(3, {.port = port, .window = 3}));
    newcomer.in(0) = {1, 2, 3};
    const Console c = console_of([&] {
        newcomer.init();
        newcomer.update();
    });
    EXPECT_EQ(newcomer.out(0), (std::vector<double>{1, 2, 3})) << c.out << c.err << p.log_now();
    newcomer.end();
    EXPECT_EQ(idlest.closed_by_peer(2000), 1u);
    EXPECT_EQ(idle.closed_by_peer(300), 0u);
    exchange(42);
    EXPECT_EQ(wrong, 0) << "the busy connection was disturbed";
    busy.end();
    const std::string log = p.log_after(3);
    EXPECT_NE(log.find("connection 2 ended (closed for a new connection at the descriptor limit)"), std::string::npos) << log;
}

TEST(VexaPeer, SurvivesAClosedStandardOutput)
{
    const int port = free_port();
    const std::string status = temp_path("status");
    // Standard output is a pipe whose reader is gone before the peer writes its first line.
    const std::string cmd = "bash -c '{ " + peer("echo --port " + std::to_string(port) + " --connections 1 --timeout 20") +
                            "; echo $? > " + status + "; } | true' >/dev/null 2>&1 &";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    TestBlock blk(rt_socket, {2}, {2}, link_ipar(2, {.port = port, .connect_ms = 200}));
    for (int i = 0; i < 50 && block_socket(blk) == kNoSocket; ++i) {
        std::this_thread::sleep_for(100ms);
        blk.end();
        blk.init();
        if (blk.state() != nullptr && static_cast<const socket_state *>(blk.state())->link.established) break;
    }
    blk.in(0) = {4, 5};
    blk.update();
    EXPECT_EQ(blk.out(0), (std::vector<double>{4, 5}));
    blk.end();
    std::string text;
    for (int i = 0; i < 60 && text.empty(); ++i) {
        std::this_thread::sleep_for(50ms);
        text = read_text(status);
    }
    EXPECT_EQ(text, "0\n") << "the peer's exit status";
    std::remove(status.c_str());
}

// vexa-peer killed between two updates and started again on the same port: the block says it
// lost the connection, leaves its outputs alone until the peer is back, says "Connected", and
// every answer it writes is the answer to the sample at its position (each input is used once).
TEST(VexaPeer, KilledAndStartedAgainTheBlockComesBack)
{
    for (const int window : {1, 8}) {
        SCOPED_TRACE(window);
        const int port = free_port();
        const std::string args = "gain 2 --port " + std::to_string(port);
        auto peer = std::make_unique<RunningPeer>(args);
        ASSERT_TRUE(peer->started());
        constexpr int kN = 16;
        TestBlock blk(rt_socket, {kN}, {kN}, link_ipar(kN, {.port = port, .window = window, .reconnect_ms = 50}));
        std::string said = console_of([&] { blk.init(); }).out;
        double next = 1;
        int answered = 0, untouched = 0;
        for (int u = 0; u < 60; ++u) {
            if (u == 10) peer.reset(); // SIGKILL
            if (u == 20) {
                peer = std::make_unique<RunningPeer>(args);
                ASSERT_TRUE(peer->started());
            }
            for (double &x : blk.in(0)) x = next++;
            std::fill(blk.out(0).begin(), blk.out(0).end(), kUntouched);
            const Console c = console_of([&] { blk.update(); });
            said += c.out + c.err;
            for (size_t i = 0; i < kN; ++i) {
                if (blk.out(0)[i] == kUntouched) {
                    ++untouched;
                    continue;
                }
                ++answered;
                EXPECT_EQ(blk.out(0)[i], 2 * blk.in(0)[i]) << "update " << u << ", sample " << i;
            }
            if (u >= 20 && u < 59) std::this_thread::sleep_for(10ms); // time for the attempts
        }
        blk.end();
        EXPECT_EQ(said, "Connected\nsocket: connection to 127.0.0.1 port " + std::to_string(port) +
                            " lost; retrying every 50 ms\nConnected\n");
        EXPECT_GE(answered, 20 * kN) << "before the kill and after the start again";
        EXPECT_GE(untouched, 10 * kN) << "while the peer was gone";
    }
}

// Segments the client has received on `fd` so far: the kernel's TCP_INFO goes on past the
// fields the C library declares (Linux 4.2 and later).
unsigned segments_in(int fd)
{
    struct {
        tcp_info known;
        std::uint64_t pacing_rate, max_pacing_rate, bytes_acked, bytes_received;
        std::uint32_t segs_out, segs_in;
    } info{};
    socklen_t len = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 || len < sizeof info) return 0;
    return info.segs_in;
}

// 64 samples sent in one write come back in one write by default and in 64 with --per-sample:
// the same bytes either way.
TEST(VexaPeer, AnswersWhatHasArrivedInOneWriteUnlessToldPerSample)
{
    for (const bool per_sample : {false, true}) {
        SCOPED_TRACE(per_sample ? "--per-sample" : "default");
        const int port = free_port();
        RunningPeer peer("gain 3 --port " + std::to_string(port) + (per_sample ? " --per-sample" : ""));
        ASSERT_TRUE(peer.started());
        PeerConnection c(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(c.fd(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr), 0);
        std::vector<double> in(64), back(64);
        for (size_t i = 0; i < in.size(); ++i) in[i] = 0.25 * static_cast<double>(i) - 3;
        std::this_thread::sleep_for(50ms); // the handshake's segments are counted before
        const unsigned before = segments_in(c.fd());
        ASSERT_TRUE(c.write_all(in.data(), in.size() * 8));
        ASSERT_TRUE(c.read_exact(back.data(), back.size() * 8));
        const unsigned segments = segments_in(c.fd()) - before;
        for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(back[i], 3 * in[i]) << i;
        if (per_sample) EXPECT_GE(segments, 32u);
        else EXPECT_LE(segments, 4u);
    }
}

// The CPUs the threads of process `pid` may run on, one "Cpus_allowed_list" per thread.
std::vector<std::string> thread_cpus(int pid)
{
    std::vector<std::string> lists;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    const Outcome ls = run("ls " + tasks);
    std::istringstream ids(ls.out);
    for (std::string id; ids >> id;) {
        std::istringstream status(read_text(tasks + "/" + id + "/status"));
        for (std::string line; std::getline(status, line);)
            if (line.rfind("Cpus_allowed_list:", 0) == 0) lists.push_back(line.substr(line.find_first_not_of(" \t", 18)));
    }
    return lists;
}

// With --follow, the thread serving a connection moves to the CPU its client's bytes come from;
// it follows the client when the client moves; --spin answers as without it.
TEST(VexaPeer, FollowsTheClientsCpuAndSpinsWithoutChangingAnswers)
{
    cpu_set_t mine;
    ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c)
        if (CPU_ISSET(c, &mine)) cpus.push_back(c);
    for (const char *how : {"--follow", "--spin 200", "--spin 200 --per-sample"}) {
        SCOPED_TRACE(how);
        const bool follow = std::string(how) == "--follow";
        if (follow && cpus.size() < 2) continue;
        const int port = free_port();
        RunningPeer peer("gain 2 " + std::string(how) + " --port " + std::to_string(port) + " --connections 1");
        ASSERT_TRUE(peer.started());
        TestBlock blk(rt_socket, {8}, {8}, link_ipar(8, {.port = port}));
        blk.init();
        for (const int cpu : cpus) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
            bool moved = !follow;
            // the peer looks at every read; the update and the check race it
            for (const auto until = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < until && !moved;) {
                for (size_t i = 0; i < 8; ++i) blk.in(0)[i] = cpu * 100.0 + static_cast<double>(i);
                blk.update();
                for (size_t i = 0; i < 8; ++i) ASSERT_EQ(blk.out(0)[i], 2 * blk.in(0)[i]);
                for (const std::string &list : thread_cpus(peer.pid())) moved = moved || list == std::to_string(cpu);
                std::this_thread::sleep_for(20ms);
            }
            EXPECT_TRUE(moved) << "no thread of the peer on CPU " << cpu;
        }
        ASSERT_EQ(::sched_setaffinity(0, sizeof mine, &mine), 0);
        blk.end();
    }
}

// The threads of process `pid` other than its main one: policy (field 41 of their stat) and CPU
// seconds so far (fields 14 and 15).
struct ServingThread {
    int policy;
    double cpu_seconds;
};
std::vector<ServingThread> serving_threads(int pid)
{
    std::vector<ServingThread> found;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::istringstream ids(run("ls " + tasks).out);
    for (std::string id; ids >> id;) {
        if (id == std::to_string(pid)) continue;
        const std::string stat = read_text(tasks + "/" + id + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        if (f.size() < 39) continue;
        found.push_back({std::stoi(f[38]), (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK))});
    }
    return found;
}

// This thread on CPU `cpu` alone, as long as the object lives.
class PinnedHere {
public:
    explicit PinnedHere(int cpu)
    {
        ::sched_getaffinity(0, sizeof before_, &before_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ok_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~PinnedHere() { ::sched_setaffinity(0, sizeof before_, &before_); }
    bool ok() const { return ok_; }

private:
    cpu_set_t before_{};
    bool ok_ = false;
};

int first_cpu()
{
    cpu_set_t mine;
    ::sched_getaffinity(0, sizeof mine, &mine);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &mine)) return c;
    return 0;
}

// Whether a thread may go to SCHED_IDLE and back (root, or RLIMIT_NICE of 20 or more).
bool idle_policy_reversible()
{
    bool ok = false;
    std::thread([&ok] {
        sched_param none{};
        ok = ::sched_setscheduler(0, SCHED_IDLE, &none) == 0 && ::sched_setscheduler(0, SCHED_OTHER, &none) == 0;
    }).join();
    return ok;
}

// This thread at `policy` and nice 0, as long as the object lives; the processes and threads it
// starts meanwhile start so too. (On Linux the nice value of PRIO_PROCESS 0 is the thread's own.)
class PolicyHere {
public:
    explicit PolicyHere(int policy) : before_(::sched_getscheduler(0))
    {
        ::sched_getparam(0, &param_);
        errno = 0;
        nice_ = ::getpriority(PRIO_PROCESS, 0);
        sched_param none{};
        ok_ = errno == 0 && ::sched_setscheduler(0, policy, &none) == 0 && ::setpriority(PRIO_PROCESS, 0, 0) == 0;
    }
    ~PolicyHere()
    {
        ::sched_setscheduler(0, before_, &param_);
        ::setpriority(PRIO_PROCESS, 0, nice_);
    }
    bool ok() const { return ok_; }

private:
    int before_, nice_ = 0;
    sched_param param_{};
    bool ok_ = false;
};

// Lock step on one CPU with --follow, a peer started at `policy`: from a time-sharing policy the
// serving thread gives the CPU way to its client (SCHED_IDLE), and goes back to that policy once
// a task that never sleeps shares that CPU and would hold every answer back; one started idle
// stays idle. The answers stay right throughout. The client and the busy task run at the normal
// policy, whatever this test runs at.
// The peer is a child in this test's session, not detached: SCHED_IDLE yields only within the
// thread's scheduling group, and with autogroup a detached peer (a session of its own) shares the
// CPU with the busy task's session group to group, held back a slice at most, which may stay
// under what the peer counts as held back.
struct StartingPolicy {
    const char *name;
    int policy;
};
class VexaPeerFollowing : public testing::TestWithParam<StartingPolicy> {};

TEST_P(VexaPeerFollowing, GivesWayOnTheClientsCpuUnlessABusyTaskThereHoldsItBack)
{
    if (!idle_policy_reversible()) GTEST_SKIP() << "no return from SCHED_IDLE here";
    const int start = GetParam().policy;
    const int cpu = first_cpu();
    const int port = free_port();
    std::optional<PeerProcess> peer;
    {
        const PolicyHere starting(start);
        ASSERT_TRUE(starting.ok());
        peer.emplace(std::vector<std::string>{"gain", "2", "--follow", "--port", std::to_string(port),
                                              "--connections", "1", "--timeout", "30"});
    }
    ASSERT_TRUE(peer->log_shows("listening on", 5s)) << peer->log();
    const PolicyHere normal(SCHED_OTHER);
    ASSERT_TRUE(normal.ok());
    const PinnedHere pinned(cpu);
    ASSERT_TRUE(pinned.ok());
    TestBlock blk(rt_socket, {8}, {8}, link_ipar(8, {.port = port}));
    blk.init();
    double next = 0;
    // One update: whether its answers are right, and the serving thread's policy after it.
    auto exchange = [&](int &policy) {
        for (size_t i = 0; i < 8; ++i) blk.in(0)[i] = next++;
        blk.update();
        for (size_t i = 0; i < 8; ++i)
            if (blk.out(0)[i] != 2 * blk.in(0)[i]) return false;
        const std::vector<ServingThread> threads = serving_threads(peer->pid());
        policy = threads.size() == 1 ? threads[0].policy : -1;
        return true;
    };
    // Updates until the serving thread has policy `want` (at most `limit`).
    auto until_policy = [&](int want, std::chrono::seconds limit) {
        int policy = -1;
        for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;)
            if (!exchange(policy) || policy == want) return policy == want;
        return false;
    };
    // A task that never sleeps on the client's CPU, running there when this returns.
    std::atomic<bool> stop{false}, started{false}, there{false};
    auto busy_task = [&] {
        std::thread busy([&] {
            const PinnedHere pinned_there(cpu);
            there = pinned_there.ok();
            started = true;
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
        while (!started) std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(there);
        return busy;
    };
    if (start != SCHED_IDLE) {
        EXPECT_TRUE(until_policy(SCHED_IDLE, 3s)) << "the serving thread never gave way";
    }
    std::thread busy = busy_task();
    if (start == SCHED_IDLE) {
        // long enough for the busy task to hold answers back (a few tenths of a second)
        int policy = SCHED_IDLE;
        bool right = true;
        for (const auto end = std::chrono::steady_clock::now() + 2s;
             right && policy == SCHED_IDLE && std::chrono::steady_clock::now() < end;)
            right = exchange(policy);
        EXPECT_TRUE(right) << "a wrong answer";
        EXPECT_EQ(policy, SCHED_IDLE) << "the serving thread left the idle policy it started with";
    } else {
        EXPECT_TRUE(until_policy(start, 10s)) << "the serving thread stayed behind the busy task";
    }
    stop = true;
    busy.join();
    blk.end();
}

INSTANTIATE_TEST_SUITE_P(Policies, VexaPeerFollowing,
                         testing::Values(StartingPolicy{"normal", SCHED_OTHER}, StartingPolicy{"batch", SCHED_BATCH},
                                         StartingPolicy{"idle", SCHED_IDLE}),
                         [](const testing::TestParamInfo<StartingPolicy> &info) { return info.param.name; });

// --spin with --follow: no polling once the thread shares its client's CPU, where it would only
// keep the CPU from the client it waits for.
TEST(VexaPeer, FollowingDoesNotPollOnTheClientsCpu)
{
    const int port = free_port();
    RunningPeer peer("echo --follow --spin 1000000 --port " + std::to_string(port) + " --connections 1");
    ASSERT_TRUE(peer.started());
    const PinnedHere pinned(first_cpu());
    ASSERT_TRUE(pinned.ok());
    TestBlock blk(rt_socket, {8}, {8}, link_ipar(8, {.port = port}));
    blk.init();
    for (int k = 0; k < 3; ++k) {
        for (size_t i = 0; i < 8; ++i) blk.in(0)[i] = k * 8.0 + static_cast<double>(i);
        blk.update();
        for (size_t i = 0; i < 8; ++i) ASSERT_EQ(blk.out(0)[i], blk.in(0)[i]);
    }
    std::vector<ServingThread> threads = serving_threads(peer.pid());
    ASSERT_EQ(threads.size(), 1u);
    const double cpu0 = threads[0].cpu_seconds;
    std::this_thread::sleep_for(500ms);
    threads = serving_threads(peer.pid());
    ASSERT_EQ(threads.size(), 1u);
    // a poll would take all of it: the client sleeps meanwhile
    EXPECT_LT(threads[0].cpu_seconds - cpu0, 0.1);
    blk.end();
}

} // namespace
} // namespace vexa::test
