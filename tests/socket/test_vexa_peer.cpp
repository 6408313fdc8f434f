// vexa-peer, run as a separate process, driven by the socket blocks.
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <numbers>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "loopback_peer.h"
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

std::string read_file(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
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
    explicit RunningPeer(const std::string &args) : log_(temp_path("log"))
    {
        for (int attempt = 0; attempt < 25 && pid_ < 0; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(200ms);
            const Outcome r = run(std::string(VEXA_PEER_PATH) + " " + args + " --timeout 30 --background --log " + log_);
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
    // The log once it holds `n` connection summaries (waiting at most 3 s).
    std::string log_after(int n) const
    {
        std::string text;
        for (int i = 0; i < 60; ++i) {
            text = read_file(log_);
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

} // namespace
} // namespace vexa::test
