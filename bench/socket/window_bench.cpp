// The exchange block's window against vexa-peer itself, one configuration beside the other in
// every iteration (so that a busy machine slows them alike; each runs a batch of updates in a
// row, as a simulation does, so that no peer thread is measured waking from a long sleep):
// 64 samples per update with windows 1, 8 and 64, against the peer answering sample by sample
// (--per-sample) and as it does by default (everything that has arrived in one write); 1024
// samples per update with the window of the frame (0, W = nsamp) against the default peer;
// and two floors on the same peers: 64 bare blocking 8-byte ping-pongs, and the loopback floor,
// a bare client writing the 1024 samples in one send and reading the answers back. Reports
// samples per second of each and the ratios the window is meant to reach:
//   w64_over_w1_sample >= 8, w64_over_w1_default >= 40, frame_over_floor >= 0.5,
//   w1_time_over_bare <= 1.1.
//   <build>/bench/socket/bench_socket_window
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "peer_process.h"
#include "test_host.h"
#include "vexa/blocks.h"

namespace {

using vexa::bench::PeerProcess;
using vexa::test::TestBlock;
using Clock = std::chrono::steady_clock;

constexpr int kNsamp = 64;
constexpr int kFrame = 1024; // the frame of the window-0 block and of the loopback floor
constexpr int kBatch = 16;   // updates of one configuration in a row

std::unique_ptr<TestBlock> exchange_block(int port, int window, int nsamp = kNsamp)
{
    const std::string host = "127.0.0.1";
    std::vector<int> ipar = {nsamp, port, 2000, window, 0, static_cast<int>(host.size())};
    for (unsigned char c : host) ipar.push_back(c);
    auto blk = std::make_unique<TestBlock>(rt_socket, std::vector<int>{nsamp}, std::vector<int>{nsamp}, ipar);
    std::fflush(stdout);
    blk->init();
    for (int i = 0; i < nsamp; ++i) blk->in(0)[static_cast<size_t>(i)] = i + 0.5;
    return blk;
}

int bare_client(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The whole frame in one send, then every answer back.
bool bulk_trip(int fd, const std::vector<double> &frame, std::vector<double> &back)
{
    const size_t bytes = frame.size() * 8;
    const auto *out = reinterpret_cast<const unsigned char *>(frame.data());
    for (size_t sent = 0; sent < bytes;) {
        const ssize_t r = ::send(fd, out + sent, bytes - sent, MSG_NOSIGNAL);
        if (r <= 0) return false;
        sent += static_cast<size_t>(r);
    }
    auto *in = reinterpret_cast<unsigned char *>(back.data());
    for (size_t have = 0; have < bytes;) {
        const ssize_t r = ::recv(fd, in + have, bytes - have, 0);
        if (r <= 0) return false;
        have += static_cast<size_t>(r);
    }
    return back == frame;
}

bool ping(int fd, double x)
{
    if (::send(fd, &x, 8, MSG_NOSIGNAL) != 8) return false;
    unsigned char y[8];
    size_t have = 0;
    while (have < 8) {
        const ssize_t r = ::recv(fd, y + have, 8 - have, 0);
        if (r <= 0) return false;
        have += static_cast<size_t>(r);
    }
    return std::memcmp(y, &x, 8) == 0;
}

void BM_WindowSideBySide(benchmark::State &state)
{
    PeerProcess sample({"echo", "--per-sample"}), fast({"echo"});
    if (sample.port() == 0 || fast.port() == 0) return state.SkipWithError("vexa-peer did not start");
    struct Config {
        std::string name;
        std::unique_ptr<TestBlock> blk;
        int nsamp = kNsamp;
        double seconds = 0;
    };
    const int windows[] = {1, 8, 64};
    std::vector<Config> configs;
    for (int w : windows) configs.push_back({"w" + std::to_string(w) + "_sample", exchange_block(sample.port(), w)});
    for (int w : windows) configs.push_back({"w" + std::to_string(w) + "_default", exchange_block(fast.port(), w)});
    configs.push_back({"frame1024_default", exchange_block(fast.port(), 0, kFrame), kFrame});
    const int bare = bare_client(sample.port());
    const int floor = bare_client(fast.port());
    if (bare < 0 || floor < 0) return state.SkipWithError("no bare connection");
    std::vector<double> frame(kFrame), back(kFrame);
    for (int i = 0; i < kFrame; ++i) frame[static_cast<size_t>(i)] = i + 0.25;
    double bare_seconds = 0, floor_seconds = 0;
    for (auto _ : state) {
        for (Config &c : configs) {
            const auto t0 = Clock::now();
            for (int k = 0; k < kBatch; ++k) c.blk->update();
            c.seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        }
        auto t0 = Clock::now();
        for (int i = 0; i < kNsamp * kBatch; ++i)
            if (!ping(bare, (i % kNsamp) + 0.5)) return state.SkipWithError("bare ping-pong failed");
        bare_seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        t0 = Clock::now();
        for (int k = 0; k < kBatch; ++k)
            if (!bulk_trip(floor, frame, back)) return state.SkipWithError("the loopback floor failed");
        floor_seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    for (Config &c : configs)
        if (c.blk->out(0) != c.blk->in(0)) return state.SkipWithError("wrong answers");
    const double updates = static_cast<double>(state.iterations()) * kBatch;
    auto rate = [&](double secs, int nsamp) { return secs > 0 ? updates * nsamp / secs : 0; };
    for (Config &c : configs) state.counters[c.name + "_per_s"] = rate(c.seconds, c.nsamp);
    state.counters["bare_per_s"] = rate(bare_seconds, kNsamp);
    state.counters["floor1024_per_s"] = rate(floor_seconds, kFrame);
    state.counters["w64_over_w1_sample"] = configs[0].seconds / configs[2].seconds;
    state.counters["w64_over_w1_default"] = configs[3].seconds / configs[5].seconds;
    state.counters["frame_over_floor"] = rate(configs[6].seconds, kFrame) / rate(floor_seconds, kFrame);
    state.counters["w1_time_over_bare"] = configs[0].seconds / bare_seconds;
    for (Config &c : configs) c.blk->end();
    ::close(bare);
    ::close(floor);
}
BENCHMARK(BM_WindowSideBySide)->MinTime(5.0)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
