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
// second of the run (peer_*_cpu_share).
//   <build>/bench/socket/bench_socket_lockstep
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "test_host.h"
#include "vexa/blocks.h"

extern char **environ;

namespace {

using vexa::test::TestBlock;
using Clock = std::chrono::steady_clock;

constexpr int kNsamp = 64;
constexpr int kBatch = 16;
constexpr int kSpinUs = 200;

// vexa-peer echo on a free loopback port with extra options, for the whole benchmark.
class Peer {
public:
    explicit Peer(std::vector<std::string> extra)
    {
        int out[2];
        if (::pipe(out) != 0) return;
        std::vector<std::string> words = {VEXA_PEER_PATH, "echo", "--port", "0", "--timeout", "600"};
        words.insert(words.end(), extra.begin(), extra.end());
        std::vector<char *> args;
        for (std::string &w : words) args.push_back(w.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&files, out[0]);
        posix_spawn(&pid_, VEXA_PEER_PATH, &files, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        ::close(out[1]);
        FILE *f = ::fdopen(out[0], "r");
        char line[256] = {};
        if (f != nullptr && std::fgets(line, sizeof line, f) != nullptr)
            if (const char *at = std::strstr(line, "127.0.0.1:")) port_ = std::atoi(at + 10);
        out_ = f;
    }
    ~Peer()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ != nullptr) std::fclose(out_);
    }
    int port() const { return port_; }
    // User and system CPU seconds of the process so far.
    double cpu_seconds() const
    {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        if (close == std::string::npos) return 0;
        std::vector<std::string> fields;
        std::string word;
        for (size_t i = close + 2; i <= text.size(); ++i) {
            if (i == text.size() || text[i] == ' ') {
                fields.push_back(word);
                word.clear();
            } else {
                word += text[i];
            }
        }
        // fields[0] is the state (field 3): utime and stime are fields 14 and 15
        if (fields.size() < 13) return 0;
        return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    FILE *out_ = nullptr;
};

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

void BM_LockStepSideBySide(benchmark::State &state)
{
    cpu_set_t all;
    ::sched_getaffinity(0, sizeof all, &all);
    const int here = ::sched_getcpu();
    Peer plain({}), spinning({"--spin", std::to_string(kSpinUs)}), following({"--follow"}),
        pinned_peer({"--cpu", std::to_string(here)});
    for (const Peer *p : {&plain, &spinning, &following, &pinned_peer})
        if (p->port() == 0) return state.SkipWithError("vexa-peer did not start");
    struct Config {
        const char *name;
        std::unique_ptr<TestBlock> blk;
        bool pin = false;
        double seconds = 0, cpu = 0;
    };
    std::vector<Config> configs;
    configs.push_back({"today", lock_step_block(plain.port(), 0)});
    configs.push_back({"block_spin", lock_step_block(plain.port(), kSpinUs)});
    configs.push_back({"peer_spin", lock_step_block(spinning.port(), 0)});
    configs.push_back({"both", lock_step_block(spinning.port(), kSpinUs)});
    configs.push_back({"follow", lock_step_block(following.port(), 0)});
    configs.push_back({"pinned", lock_step_block(pinned_peer.port(), 0), true});
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(here, &one);
    const double plain0 = plain.cpu_seconds(), spin0 = spinning.cpu_seconds();
    const auto run0 = Clock::now();
    for (auto _ : state) {
        for (Config &c : configs) {
            if (c.pin) ::sched_setaffinity(0, sizeof one, &one);
            const double cpu0 = thread_cpu_seconds();
            const auto t0 = Clock::now();
            for (int k = 0; k < kBatch; ++k) c.blk->update();
            c.seconds += std::chrono::duration<double>(Clock::now() - t0).count();
            c.cpu += thread_cpu_seconds() - cpu0;
            if (c.pin) ::sched_setaffinity(0, sizeof all, &all);
        }
    }
    const double run = std::chrono::duration<double>(Clock::now() - run0).count();
    for (Config &c : configs)
        if (c.blk->out(0) != c.blk->in(0)) return state.SkipWithError("wrong answers");
    const double samples = static_cast<double>(state.iterations()) * kNsamp * kBatch;
    for (Config &c : configs) {
        state.counters[std::string(c.name) + "_per_s"] = samples / c.seconds;
        state.counters[std::string(c.name) + "_cpu_over_wall"] = c.cpu / c.seconds;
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
