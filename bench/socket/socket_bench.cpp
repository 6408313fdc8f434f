// Round trip of the socket exchange block and throughput of the socket receive block, each
// measured beside its floor on the same loopback peer in the same run:
//   - SideBySide: one bare blocking 8-byte ping-pong and one exchange-block sample in turn, per
//     iteration, on two connections to the same echo peer; p50/p99 of both and their ratio;
//   - the exchange block with 1 and 64 samples per update, and the bare ping-pong, alone;
//   - answers written in two pieces (3 + 5 bytes, Nagle on at the peer): the block against a
//     bare client that waits for the rest as plainly as it can;
//   - the receive block (64 samples per update) against bare 8-byte recv calls on the same stream;
//   - a lock-step update without and with a separate peek for surplus bytes, side by side.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "socket_block.h"
#include "test_host.h"
#include "vexa/blocks.h"

namespace {

using vexa::test::TestBlock;

enum class PeerMode { echo, split_echo, stream };

// A peer on 127.0.0.1:2602 for the whole benchmark of one mode: every connection in its own thread.
class BenchPeer {
public:
    explicit BenchPeer(PeerMode mode) : mode_(mode)
    {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(2602);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && ::listen(listen_fd_, 8) == 0;
        if (ok_) acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~BenchPeer()
    {
        stop_ = true;
        ::shutdown(listen_fd_, SHUT_RDWR);
        if (acceptor_.joinable()) acceptor_.join();
        ::close(listen_fd_);
        for (auto &w : workers_) w.join();
    }
    bool ok() const { return ok_; }

private:
    void accept_loop()
    {
        while (!stop_) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }
    void serve(int fd)
    {
        unsigned char buf[64 * 8];
        if (mode_ == PeerMode::stream) {
            double v = 0;
            for (;;) {
                for (size_t i = 0; i < 64; ++i, v += 1) std::memcpy(buf + 8 * i, &v, 8);
                if (::send(fd, buf, sizeof buf, MSG_NOSIGNAL) <= 0) break;
            }
        } else {
            for (;;) {
                size_t have = 0;
                while (have < 8) {
                    const ssize_t r = ::recv(fd, buf + have, 8 - have, 0);
                    if (r <= 0) goto done;
                    have += static_cast<size_t>(r);
                }
                if (mode_ == PeerMode::echo) {
                    if (::send(fd, buf, 8, MSG_NOSIGNAL) != 8) break;
                } else if (::send(fd, buf, 3, MSG_NOSIGNAL) != 3 || ::send(fd, buf + 3, 5, MSG_NOSIGNAL) != 5) {
                    break;
                }
            }
        }
    done:
        ::close(fd);
    }

    PeerMode mode_;
    int listen_fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

// A plain client: blocking socket, no poll, recv until the 8 bytes are in.
class BareClient {
public:
    BareClient()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(2602);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    }
    ~BareClient() { ::close(fd_); }
    bool ok() const { return ok_; }
    bool ping(double x, double &y)
    {
        if (::send(fd_, &x, 8, MSG_NOSIGNAL) != 8) return false;
        return read8(y);
    }
    bool read8(double &y)
    {
        auto *p = reinterpret_cast<unsigned char *>(&y);
        size_t have = 0;
        while (have < 8) {
            const ssize_t r = ::recv(fd_, p + have, 8 - have, 0);
            if (r <= 0) return false;
            have += static_cast<size_t>(r);
        }
        return true;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
};

// An exchange or receive block, connected, for the length of one benchmark.
struct ConnectedBlock {
    explicit ConnectedBlock(vexa::test::BlockFunction fn, int nsamp, bool with_input)
        : blk(fn, with_input ? std::vector<int>{nsamp} : std::vector<int>{}, {nsamp}, {nsamp})
    {
        std::fflush(stdout);
        blk.init();
    }
    ~ConnectedBlock() { blk.end(); }
    TestBlock blk;
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    const auto k = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k];
}

double now_us()
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void BM_SideBySide(benchmark::State &state)
{
    BenchPeer peer(PeerMode::echo);
    if (!peer.ok()) return state.SkipWithError("port 2602 is taken");
    BareClient bare;
    ConnectedBlock block(rt_socket, 1, true);
    std::vector<double> bare_us, block_us;
    bare_us.reserve(1 << 20);
    block_us.reserve(1 << 20);
    double x = 0, y = 0;
    for (auto _ : state) {
        x += 1;
        double t0 = now_us();
        if (!bare.ping(x, y)) return state.SkipWithError("bare ping-pong failed");
        double t1 = now_us();
        block.blk.in(0)[0] = x;
        block.blk.update();
        const double t2 = now_us();
        if (block.blk.out(0)[0] != x) return state.SkipWithError("the block's answer is wrong");
        if (bare_us.size() < bare_us.capacity()) {
            bare_us.push_back(t1 - t0);
            block_us.push_back(t2 - t1);
        }
    }
    const double bare50 = percentile(bare_us, 0.5), block50 = percentile(block_us, 0.5);
    state.counters["bare_p50_us"] = bare50;
    state.counters["block_p50_us"] = block50;
    state.counters["bare_p99_us"] = percentile(bare_us, 0.99);
    state.counters["block_p99_us"] = percentile(block_us, 0.99);
    state.counters["ratio_p50"] = bare50 > 0 ? block50 / bare50 : 0;
}
BENCHMARK(BM_SideBySide)->MinTime(3.0)->UseRealTime();

void BM_BarePingPong(benchmark::State &state)
{
    BenchPeer peer(PeerMode::echo);
    if (!peer.ok()) return state.SkipWithError("port 2602 is taken");
    BareClient bare;
    double x = 0, y = 0;
    for (auto _ : state)
        if (!bare.ping(x += 1, y)) return state.SkipWithError("bare ping-pong failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BarePingPong)->MinTime(2.0)->UseRealTime();

void BM_ExchangeBlock(benchmark::State &state)
{
    const int nsamp = static_cast<int>(state.range(0));
    BenchPeer peer(PeerMode::echo);
    if (!peer.ok()) return state.SkipWithError("port 2602 is taken");
    ConnectedBlock block(rt_socket, nsamp, true);
    for (int i = 0; i < nsamp; ++i) block.blk.in(0)[static_cast<size_t>(i)] = i;
    for (auto _ : state) block.blk.update();
    if (block.blk.out(0) != block.blk.in(0)) state.SkipWithError("the block's answers are wrong");
    state.SetItemsProcessed(state.iterations() * nsamp);
}
BENCHMARK(BM_ExchangeBlock)->Arg(1)->Arg(64)->MinTime(2.0)->UseRealTime();

// The look for bytes no sample asked for at the end of a lock-step update. The block makes it in
// its last receive, which asks for one byte beyond the answer; a separate non-blocking peek
// (MSG_PEEK | MSG_DONTWAIT) would cost a system call of its own. Measured on the block's own
// connection: in turn in every iteration, the update as it is and the update followed by such a
// peek (peek_side_by_side_pct: the difference of their medians, as a share of the update); and
// the peek alone, repeated, against the update's median (peek_share_pct).
void BM_LockStepPeek(benchmark::State &state)
{
    const int nsamp = static_cast<int>(state.range(0));
    BenchPeer peer(PeerMode::echo);
    if (!peer.ok()) return state.SkipWithError("port 2602 is taken");
    ConnectedBlock block(rt_socket, nsamp, true);
    const int fd = static_cast<const vexa::socket_state *>(block.blk.state())->link.sock;
    for (int i = 0; i < nsamp; ++i) block.blk.in(0)[static_cast<size_t>(i)] = i;
    std::vector<double> plain_us, extra_us;
    plain_us.reserve(1 << 20);
    extra_us.reserve(1 << 20);
    unsigned char byte;
    for (auto _ : state) {
        const double t0 = now_us();
        block.blk.update();
        const double t1 = now_us();
        block.blk.update();
        benchmark::DoNotOptimize(::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT));
        const double t2 = now_us();
        if (plain_us.size() < plain_us.capacity()) {
            plain_us.push_back(t1 - t0);
            extra_us.push_back(t2 - t1);
        }
    }
    if (block.blk.out(0) != block.blk.in(0)) return state.SkipWithError("the block's answers are wrong");
    constexpr int kPeeks = 200000;
    const double p0 = now_us();
    for (int i = 0; i < kPeeks; ++i) benchmark::DoNotOptimize(::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT));
    const double peek_us = (now_us() - p0) / kPeeks;
    const double plain50 = percentile(plain_us, 0.5), extra50 = percentile(extra_us, 0.5);
    state.counters["update_p50_us"] = plain50;
    state.counters["update_and_peek_p50_us"] = extra50;
    state.counters["peek_ns"] = 1000 * peek_us;
    state.counters["peek_side_by_side_pct"] = plain50 > 0 ? 100 * (extra50 - plain50) / plain50 : 0;
    state.counters["peek_share_pct"] = plain50 > 0 ? 100 * peek_us / plain50 : 0;
}
BENCHMARK(BM_LockStepPeek)->Arg(1)->Arg(64)->MinTime(3.0)->UseRealTime();

// The answer comes as 3 + 5 bytes from a peer with Nagle's algorithm on.
void BM_SplitAnswer_Block(benchmark::State &state)
{
    BenchPeer peer(PeerMode::split_echo);
    if (!peer.ok()) return state.SkipWithError("port 2602 is taken");
    ConnectedBlock block(rt_socket, 1, true);
    for (auto _ : state) {
        block.blk.in(0)[0] += 1;
        block.blk.update();
    }
    if (block.blk.out(0)[0] != block.blk.in(0)[0]) state.SkipWithError("the block's answer is wrong");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SplitAnswer_Block)->MinTime(1.0)->UseRealTime();

void BM_SplitAnswer_BareClient(benchmark::State &state)
{
    BenchPeer peer(PeerMode::split_echo);
    if (!peer.ok()) return state.SkipWithError("port 2602 is taken");
    BareClient bare;
    double x = 0, y = 0;
    for (auto _ : state)
        if (!bare.ping(x += 1, y)) return state.SkipWithError("bare ping-pong failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SplitAnswer_BareClient)->Iterations(50)->UseRealTime();

void BM_ReceiveBlock(benchmark::State &state)
{
    BenchPeer peer(PeerMode::stream);
    if (!peer.ok()) return state.SkipWithError("port 2602 is taken");
    ConnectedBlock block(rt_socketin, 64, false);
    double expected = 0;
    for (auto _ : state) {
        block.blk.update();
        if (block.blk.out(0)[63] != (expected += 64) - 1) return state.SkipWithError("samples lost");
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_ReceiveBlock)->MinTime(2.0)->UseRealTime();

void BM_BareReceive(benchmark::State &state)
{
    BenchPeer peer(PeerMode::stream);
    if (!peer.ok()) return state.SkipWithError("port 2602 is taken");
    BareClient bare;
    double y = 0, expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i)
            if (!bare.read8(y)) return state.SkipWithError("stream ended");
        if (y != (expected += 64) - 1) return state.SkipWithError("samples lost");
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_BareReceive)->MinTime(2.0)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
