// Lock step (window 1, 64 samples per update) against vexa-peer, six ways side by side in every
// iteration (each a batch of updates in a row, the order the same in every iteration):
//   today       the block as saved before polling existed, the peer as it starts by default;
//   block_spin  the block polls up to kSpinUs before sleeping in a wait;
//   peer_spin   vexa-peer --spin kSpinUs;
//   both        the two together;
//   follow      vexa-peer --follow (the block as today);
//   pinned      this thread and vexa-peer --cpu N on the same CPU, by hand.
// Nothing else is pinned: the simulation thread and the peers go where the scheduler puts them.
// Reports samples per second of each, the ratios the settings are meant to reach
//   both_over_today >= 4, pinned_over_follow <= 1.3,
// and what polling costs: the block's CPU time over the wall time of its updates (cpu_over_wall,
// at most 1: the poll spends no more CPU than the time it waits), and the peers' CPU seconds per
// second of the run (peer_*_cpu_share). And where the pair runs: CPU moves per 1000 round trips
// of the block's thread (*_client_moves_per_k) and of the peer's threads (*_peer_moves_per_k),
// and the share of batches that end with the block and the serving thread on one CPU
// (*_together): a peer that chases its client shows as many moves of both.
//   <build>/bench/socket/bench_socket_lockstep
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sched.h>
#include <string>
#include <time.h>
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
constexpr int kBatch = 16;
constexpr int kSpinUs = 200;

std::unique_ptr<TestBlock> lock_step_block(int port, int spin_us)
{
    const std::string host = "127.0.0.1";
    std::vector<int> ipar = {kNsamp, port, 2000, 1, 0, static_cast<int>(host.size())};
    for (unsigned char c : host) ipar.push_back(c);
    if (spin_us > 0) ipar.insert(ipar.end(), {0, spin_us});
    auto blk = std::make_unique<TestBlock>(rt_socket, std::vector<int>{kNsamp}, std::vector<int>{kNsamp}, ipar);
    std::fflush(stdout);
    blk->init();
    for (int i = 0; i < kNsamp; ++i) blk->in(0)[static_cast<size_t>(i)] = i + 0.5;
    return blk;
}

double thread_cpu_seconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// This thread's CPU moves so far (-1 where the kernel does not count them).
long long my_migrations()
{
    return vexa::bench::task_migrations("/proc/self/task/" + std::to_string(::gettid()));
}

// The CPU a thread of `peer` other than its main one (the one serving the connection) last ran on.
int serving_cpu(const PeerProcess &peer)
{
    const std::string tasks = "/proc/" + std::to_string(peer.pid()) + "/task/";
    DIR *d = ::opendir(tasks.c_str());
    if (d == nullptr) return -1;
    int cpu = -1;
    while (const dirent *e = ::readdir(d)) {
        if (e->d_name[0] == '.' || std::atoi(e->d_name) == peer.pid()) continue;
        // field 39, the processor
        const std::vector<std::string> f = vexa::bench::stat_fields(tasks + e->d_name + "/stat");
        if (f.size() > 36) cpu = std::atoi(f[36].c_str());
    }
    ::closedir(d);
    return cpu;
}

void BM_LockStepSideBySide(benchmark::State &state)
{
    cpu_set_t all;
    ::sched_getaffinity(0, sizeof all, &all);
    const int here = ::sched_getcpu();
    PeerProcess plain({"echo"}), spinning({"echo", "--spin", std::to_string(kSpinUs)}),
        following({"echo", "--follow"}), pinned_peer({"echo", "--cpu", std::to_string(here)});
    for (const PeerProcess *p : {&plain, &spinning, &following, &pinned_peer})
        if (p->port() == 0) return state.SkipWithError("vexa-peer did not start");
    struct Config {
        const char *name;
        const PeerProcess *peer;
        std::unique_ptr<TestBlock> blk;
        bool pin = false;
        double seconds = 0, cpu = 0;
        // CPU moves during the updates: of this thread, of the peer's threads; batches that end
        // with this thread and the serving thread on one CPU
        long long client_moves = 0, peer_moves = 0, together = 0;
    };
    std::vector<Config> configs;
    configs.push_back({"today", &plain, lock_step_block(plain.port(), 0)});
    configs.push_back({"block_spin", &plain, lock_step_block(plain.port(), kSpinUs)});
    configs.push_back({"peer_spin", &spinning, lock_step_block(spinning.port(), 0)});
    configs.push_back({"both", &spinning, lock_step_block(spinning.port(), kSpinUs)});
    configs.push_back({"follow", &following, lock_step_block(following.port(), 0)});
    configs.push_back({"pinned", &pinned_peer, lock_step_block(pinned_peer.port(), 0), true});
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(here, &one);
    const double plain0 = plain.cpu_seconds(), spin0 = spinning.cpu_seconds();
    const auto run0 = Clock::now();
    for (auto _ : state) {
        for (Config &c : configs) {
            if (c.pin) ::sched_setaffinity(0, sizeof one, &one);
            const long long mine0 = my_migrations(), peer0 = c.peer->migrations();
            const double cpu0 = thread_cpu_seconds();
            const auto t0 = Clock::now();
            for (int k = 0; k < kBatch; ++k) c.blk->update();
            c.seconds += std::chrono::duration<double>(Clock::now() - t0).count();
            c.cpu += thread_cpu_seconds() - cpu0;
            c.together += ::sched_getcpu() == serving_cpu(*c.peer);
            c.client_moves += my_migrations() - mine0;
            c.peer_moves += c.peer->migrations() - peer0;
            if (c.pin) ::sched_setaffinity(0, sizeof all, &all);
        }
    }
    const double run = std::chrono::duration<double>(Clock::now() - run0).count();
    for (Config &c : configs)
        if (c.blk->out(0) != c.blk->in(0)) return state.SkipWithError("wrong answers");
    const double batches = static_cast<double>(state.iterations());
    const double samples = batches * kNsamp * kBatch;
    for (Config &c : configs) {
        const std::string name = c.name;
        state.counters[name + "_per_s"] = samples / c.seconds;
        state.counters[name + "_cpu_over_wall"] = c.cpu / c.seconds;
        // per 1000 round trips
        state.counters[name + "_client_moves_per_k"] = 1000.0 * static_cast<double>(c.client_moves) / samples;
        state.counters[name + "_peer_moves_per_k"] = 1000.0 * static_cast<double>(c.peer_moves) / samples;
        state.counters[name + "_together"] = static_cast<double>(c.together) / batches;
    }
    auto secs = [&](const char *name) {
        for (Config &c : configs)
            if (std::strcmp(c.name, name) == 0) return c.seconds;
        return 0.0;
    };
    state.counters["block_spin_over_today"] = secs("today") / secs("block_spin");
    state.counters["peer_spin_over_today"] = secs("today") / secs("peer_spin");
    state.counters["both_over_today"] = secs("today") / secs("both");
    state.counters["follow_over_today"] = secs("today") / secs("follow");
    state.counters["pinned_over_today"] = secs("today") / secs("pinned");
    state.counters["pinned_over_follow"] = secs("follow") / secs("pinned");
    state.counters["peer_plain_cpu_share"] = (plain.cpu_seconds() - plain0) / run;
    state.counters["peer_spin_cpu_share"] = (spinning.cpu_seconds() - spin0) / run;
    for (Config &c : configs) c.blk->end();
}
BENCHMARK(BM_LockStepSideBySide)->MinTime(5.0)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
