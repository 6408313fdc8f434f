// vexa-peer: the program that runs beside Scilab for the socket blocks. It listens (by default on
// 127.0.0.1:2602) and, for each block that connects, either answers every sample (exchange block)
// or streams a generated signal (receive block). Samples are 8-byte doubles in host byte order.
// The wire has no authentication: whoever can connect is served, hence loopback by default.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <numbers>
#include <string>
#include <string_view>
#include <system_error>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "iir_file_reader.h"
#include "socket_params.h"
#include "vexa/iir_filter.h"

namespace {

using vexa::kDefaultPort;
constexpr size_t kSampleSize = 8;
// Pacing keeps deadlines in whole nanoseconds: slower than this and a period no longer fits a
// clock, faster and it is shorter than the clock's resolution.
constexpr double kMinRate = 1e-6, kMaxRate = 1e9;
// At the descriptor limit a connection idle this long is closed for a waiting one; one that waited
// this long with none idle enough is refused; an evicted connection's thread has this long to let
// go of its descriptor before the next one is chosen.
constexpr std::int64_t kEvictIdleNs = 1'000'000'000, kRefuseAfterNs = 2'000'000'000, kEvictWaitNs = 1'000'000'000;

const char kUsage[] =
    "Usage: vexa-peer MODE [OPTIONS]\n"
    "Listens on 127.0.0.1 port 2602 (see --bind, --port) for the socket blocks; serves every\n"
    "connection in its own thread and prints a one-line summary when a connection ends.\n"
    "\n"
    "Answer modes, for the socket exchange block (one answer per sample received, everything\n"
    "that has arrived answered in one write):\n"
    "  echo               answer every sample with itself, bit for bit\n"
    "  gain G             answer every sample x with G*x\n"
    "  filter FILE        answer through the IIR filter read from the filter description FILE\n"
    "                     (each connection starts with empty filter history)\n"
    "  --per-sample       read and answer one sample at a time, one write each (the bytes are\n"
    "                     the same; only slower with a window above 1)\n"
    "  --bulk             the default, accepted for older command lines\n"
    "  --spin US          poll for the next sample for US microseconds (up to 1000000) before\n"
    "                     sleeping: with a block that polls too, lock step across CPUs needs no\n"
    "                     wake-up (each spinning side keeps a CPU busy while it waits)\n"
    "  --follow           move each connection's thread to the CPU that delivers its client's\n"
    "                     bytes (looked at again after every read): the pair shares one core, as\n"
    "                     with --cpu, without knowing the simulation's CPU; there the thread\n"
    "                     gives way to its client (SCHED_IDLE, as root or with 'ulimit -e 20',\n"
    "                     from the normal or batch policy, and back to it while a busy task on\n"
    "                     that CPU holds it back) and does not poll (--spin); not with a block\n"
    "                     that polls\n"
    "\n"
    "Stream modes, for the socket receive block (sample n at time n/RATE):\n"
    "  sine               A*sin(2*pi*F*n/RATE + P)\n"
    "  ramp               START + n*STEP\n"
    "  file FILE          the numbers in the text FILE (blank-separated, '#' starts a comment),\n"
    "                     from the start again when --count asks for more\n"
    "\n"
    "Options:\n"
    "  --port N           TCP port to listen on (default 2602; 0: a free one, named in the\n"
    "                     'listening on' line)\n"
    "  --bind ADDRESS     IPv4 or IPv6 address to listen on (default 127.0.0.1); the samples carry\n"
    "                     no authentication, so any other address serves anyone who can reach it\n"
    "  --cpu N            run on CPU N only (beside the simulation's CPU cuts the round trip)\n"
    "  --idle S           close a connection that sends nothing for S seconds (answer modes) or\n"
    "                     takes nothing for S seconds (stream modes); default: never\n"
    "  --rate RATE        samples per second of the stream modes, 1e-6 to 1e9 (default 1000)\n"
    "  --unpaced          stream as fast as the connection takes the samples\n"
    "  --count N          samples to answer or stream per connection before closing it (default:\n"
    "                     until the block disconnects; in file mode: the file's length)\n"
    "  --amplitude A      sine amplitude (default 1)\n"
    "  --frequency F      sine frequency in Hz (default 1)\n"
    "  --phase P          sine phase in radians (default 0)\n"
    "  --start START      first ramp value (default 0)\n"
    "  --step STEP        ramp increment (default 1)\n"
    "  --connections N    stop after serving N connections (default: serve until killed)\n"
    "  --timeout S        end the program after S seconds, whatever it is doing (exit status 3)\n"
    "  --background       once listening, detach and print the serving process's id (exit\n"
    "                     status 1, and no id, when it cannot listen or open its log)\n"
    "  --log FILE         with --background: where the messages go (default /dev/null)\n"
    "  --quiet            print nothing but errors and the connection summaries\n"
    "  --help             print this text\n"
    "\n"
    "At the limit of open descriptors, a new connection is served by closing the one that has\n"
    "been idle longest (nothing received or sent for at least 1 s; a paced stream waiting for its\n"
    "next sample is not idle). One that finds none idle within 2 s is refused; refusals are\n"
    "reported in at most one line a second, with their count.\n";

enum class Mode { echo, gain, filter, sine, ramp, file };

struct Options {
    Mode mode = Mode::echo;
    double gain = 1.0;
    std::string path;
    double rate = 1000.0;
    bool unpaced = false;
    long long count = -1; // -1: not given
    double amplitude = 1.0, frequency = 1.0, phase = 0.0;
    double start = 0.0, step = 1.0;
    long long connections = 0;
    double timeout = 0.0;
    bool background = false;
    std::string log;
    bool quiet = false;
    int port = kDefaultPort;
    std::string bind = vexa::kDefaultHost;
    int cpu = -1;
    double idle = 0.0;
    bool per_sample = false;
    int spin_us = 0;
    bool follow = false;
    bool follow_idle = false; // with follow: the serving threads may use SCHED_IDLE (see CpuFollower)
    const char *answer_option = nullptr; // the last of the options above given
};

// What every connection starts from: the filter as read, the file's samples.
struct Source {
    IIRfilt filter{};
    std::vector<double> samples;
};

std::mutex g_print;

std::int64_t now_ns()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// One connection being served, seen by its thread and by the accept loop, which may close it
// (shut it down: its thread then ends and closes the descriptor) to make room for a new one.
struct Link {
    int fd;
    // CLOCK_MONOTONIC nanoseconds of the last byte received or sent, or, while a paced stream
    // waits for its next sample, the time it is due: a connection waiting on the peer's own clock
    // is not idle.
    std::atomic<std::int64_t> active;
    std::atomic<bool> evicted{false};
    explicit Link(int f) : fd(f), active(now_ns()) {}
    void touch(std::int64_t at) { active.store(at, std::memory_order_relaxed); }
    void touch() { touch(now_ns()); }
};

// Connections being served; main waits for them before it returns. `g_links` holds those whose
// descriptor is still open: a thread closes its descriptor and leaves it under the lock, so the
// accept loop never shuts down a number that was reused.
std::mutex g_active_lock;
std::condition_variable g_active_done;
long long g_active = 0;
std::vector<Link *> g_links;

[[noreturn]] void usage_error(const std::string &what)
{
    std::fprintf(stderr, "vexa-peer: %s\n(vexa-peer --help lists the modes and options)\n", what.c_str());
    std::exit(2);
}

double number_arg(std::string_view name, const char *text)
{
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE)
        usage_error(std::string(name) + " needs a number, not '" + text + "'");
    return v;
}

long long count_arg(std::string_view name, const char *text)
{
    const double v = number_arg(name, text);
    if (!(v >= 0) || v != std::floor(v) || v > 9e15)
        usage_error(std::string(name) + " needs a whole number >= 0, not '" + text + "'");
    return static_cast<long long>(v);
}

// The options that take any number as it is.
struct PlainNumber {
    std::string_view name;
    double Options::*field;
};
constexpr PlainNumber kPlainNumbers[] = {{"--amplitude", &Options::amplitude}, {"--frequency", &Options::frequency},
                                         {"--phase", &Options::phase},         {"--start", &Options::start},
                                         {"--step", &Options::step}};

Options parse(int argc, char **argv)
{
    Options o;
    int i = 1;
    auto value = [&](std::string_view name) -> const char * {
        if (i + 1 >= argc) usage_error(std::string(name) + " needs a value");
        return argv[++i];
    };
    bool have_mode = false;
    for (; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--rate") {
            o.rate = number_arg(a, value(a));
            if (!(o.rate >= kMinRate && o.rate <= kMaxRate)) usage_error("--rate needs a rate from 1e-6 to 1e9");
        } else if (a == "--unpaced") {
            o.unpaced = true;
        } else if (a == "--count") {
            o.count = count_arg(a, value(a));
        } else if (const auto plain = std::ranges::find(kPlainNumbers, a, &PlainNumber::name);
                   plain != std::end(kPlainNumbers)) {
            o.*plain->field = number_arg(a, value(a));
        } else if (a == "--connections") {
            o.connections = count_arg(a, value(a));
        } else if (a == "--timeout") {
            o.timeout = number_arg(a, value(a));
            if (!(o.timeout > 0) || o.timeout > 1e6) usage_error("--timeout needs seconds > 0");
        } else if (a == "--port") {
            const long long port = count_arg(a, value(a));
            if (port > 65535) usage_error("--port needs a port from 0 to 65535");
            o.port = static_cast<int>(port);
        } else if (a == "--bind") {
            o.bind = value(a);
        } else if (a == "--cpu") {
            const long long cpu = count_arg(a, value(a));
            if (cpu >= CPU_SETSIZE) usage_error("--cpu needs a CPU number below " + std::to_string(CPU_SETSIZE));
            o.cpu = static_cast<int>(cpu);
        } else if (a == "--idle") {
            o.idle = number_arg(a, value(a));
            if (!(o.idle > 0) || o.idle > 1e6) usage_error("--idle needs seconds > 0");
        } else if (a == "--bulk") {
            o.answer_option = "--bulk";
        } else if (a == "--per-sample") {
            o.per_sample = true;
            o.answer_option = "--per-sample";
        } else if (a == "--spin") {
            const long long us = count_arg(a, value(a));
            if (us > 1000000) usage_error("--spin needs microseconds from 0 to 1000000");
            o.spin_us = static_cast<int>(us);
            o.answer_option = "--spin";
        } else if (a == "--follow") {
            o.follow = true;
            o.answer_option = "--follow";
        } else if (a == "--background") {
            o.background = true;
        } else if (a == "--log") {
            o.log = value(a);
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a.starts_with("-") && a.size() > 1 && !std::isdigit(static_cast<unsigned char>(a[1]))) {
            usage_error("unknown option " + std::string(a));
        } else if (!have_mode) {
            have_mode = true;
            if (a == "echo") o.mode = Mode::echo;
            else if (a == "gain") { o.mode = Mode::gain; o.gain = number_arg("gain", value("gain")); }
            else if (a == "filter") { o.mode = Mode::filter; o.path = value("filter"); }
            else if (a == "sine") o.mode = Mode::sine;
            else if (a == "ramp") o.mode = Mode::ramp;
            else if (a == "file") { o.mode = Mode::file; o.path = value("file"); }
            else usage_error("unknown mode " + std::string(a));
        } else {
            usage_error("unexpected argument " + std::string(a));
        }
    }
    if (!have_mode) usage_error("no mode given");
    if (o.answer_option != nullptr && !(o.mode == Mode::echo || o.mode == Mode::gain || o.mode == Mode::filter))
        usage_error(std::string(o.answer_option) + " goes with an answer mode");
    if (o.follow && o.cpu >= 0) usage_error("--follow and --cpu exclude each other");
    if (!o.log.empty() && !o.background) usage_error("--log goes with --background");
    return o;
}

bool answers(Mode m) { return m == Mode::echo || m == Mode::gain || m == Mode::filter; }

// How the answers go, where it is not the default.
std::string answering(const Options &o)
{
    std::string how = o.per_sample ? ", sample by sample" : "";
    if (o.spin_us > 0) how += ", polling " + std::to_string(o.spin_us) + " us";
    if (o.follow) how += ", following the client's CPU";
    return how;
}

std::string describe(const Options &o)
{
    char buf[512];
    switch (o.mode) {
    case Mode::echo: return "echo" + answering(o);
    case Mode::gain: std::snprintf(buf, sizeof buf, "gain %.17g", o.gain); return buf + answering(o);
    case Mode::filter: return "filter " + o.path + answering(o);
    case Mode::sine:
        std::snprintf(buf, sizeof buf, "sine, amplitude %g, %g Hz, phase %g, %g samples/s%s", o.amplitude,
                      o.frequency, o.phase, o.rate, o.unpaced ? " unpaced" : "");
        return buf;
    case Mode::ramp:
        std::snprintf(buf, sizeof buf, "ramp from %g by %g, %g samples/s%s", o.start, o.step, o.rate,
                      o.unpaced ? " unpaced" : "");
        return buf;
    case Mode::file:
        std::snprintf(buf, sizeof buf, "file %s, %g samples/s%s", o.path.c_str(), o.rate, o.unpaced ? " unpaced" : "");
        return buf;
    }
    return "";
}

// Text samples: blank-separated numbers, '#' to the end of a line is a comment.
bool read_samples(const std::string &path, std::vector<double> &out)
{
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        std::perror(path.c_str());
        return false;
    }
    // Lines of any length: Scilab writes a row vector as one line.
    char *line = nullptr;
    size_t room = 0;
    int lineno = 0;
    bool ok = true;
    while (ok && ::getline(&line, &room, f) != -1) {
        ++lineno;
        if (char *hash = std::strchr(line, '#')) *hash = '\0';
        for (char *tok = std::strtok(line, " \t\r\n"); tok != nullptr; tok = std::strtok(nullptr, " \t\r\n")) {
            char *end = nullptr;
            const double v = std::strtod(tok, &end);
            if (end == tok || *end != '\0') {
                std::fprintf(stderr, "vexa-peer: %s:%d: '%s' is not a number\n", path.c_str(), lineno, tok);
                ok = false;
                break;
            }
            out.push_back(v);
        }
    }
    std::free(line);
    if (std::ferror(f)) {
        std::fprintf(stderr, "vexa-peer: %s: %s\n", path.c_str(), std::strerror(errno));
        ok = false;
    }
    std::fclose(f);
    if (ok && out.empty()) {
        std::fprintf(stderr, "vexa-peer: %s holds no samples\n", path.c_str());
        ok = false;
    }
    return ok;
}

// Waits until `fd` reports `events`: false once `idle` seconds (0: no limit) pass first. With
// `spin_us`, polls without sleeping for that long before it waits.
bool ready_within(int fd, short events, double idle, int spin_us = 0)
{
    if (spin_us > 0) {
        const std::int64_t end = now_ns() + static_cast<std::int64_t>(spin_us) * 1000;
        do {
            pollfd p{fd, events, 0};
            if (::poll(&p, 1, 0) > 0) return true;
        } while (now_ns() < end);
    }
    if (idle <= 0) return true;
    const int ms = static_cast<int>(std::ceil(idle * 1000));
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, ms);
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return true; // the call that follows reports it
    }
}

bool write_all(Link &link, const unsigned char *buf, size_t n, double idle, int &error)
{
    const int fd = link.fd;
    size_t done = 0;
    while (done < n) {
        if (!ready_within(fd, POLLOUT, idle)) {
            error = ETIMEDOUT;
            return false;
        }
        const ssize_t r = ::send(fd, buf + done, n - done, MSG_NOSIGNAL);
        if (r >= 0) {
            done += static_cast<size_t>(r);
            link.touch();
        } else if (errno != EINTR) {
            error = errno;
            return false;
        }
    }
    return true;
}

struct Tally {
    long long received = 0, sent = 0, round_trips = 0;
    std::string ending;
};

// Whether giving way with SCHED_IDLE means anything for a thread of this policy: only for the
// time-sharing ones. A peer started idle already yields to everything, and a real-time one was
// placed above its clients on purpose.
bool may_give_way(int policy) { return policy == SCHED_OTHER || policy == SCHED_BATCH; }

// Whether a thread may make itself SCHED_IDLE and come back to the policy it started with:
// coming back needs root or RLIMIT_NICE at 20 or more. Tried on a thread of its own (which
// starts with the policy of the thread that creates it), so that a refusal strands no thread
// that serves anyone.
bool idle_policy_reversible()
{
    bool ok = false;
    try {
        std::thread([&ok] {
            const int own = ::sched_getscheduler(0);
            sched_param none{};
            ok = may_give_way(own) && ::sched_setscheduler(0, SCHED_IDLE, &none) == 0 &&
                 ::sched_setscheduler(0, own, &none) == 0;
        }).join();
    } catch (const std::system_error &) {
    }
    return ok;
}

// --follow: keeps the calling thread on the CPU that delivered the connection's last bytes
// (on loopback, the client's own CPU). Looked at after every read: one getsockopt, far below a
// round trip, and a client that the scheduler moves is followed at once (looking only every
// 100 ms measured half the speed, the client moving more often than that).
//
// Sharing the client's CPU, the thread wakes its client while it still runs there, so the kernel
// wakes the client on an idle CPU beside it, and the two chase each other: about one migration
// of each every two round trips, no faster than a pair on two CPUs. As SCHED_IDLE the thread
// counts as no load where the kernel places the client, which stays, and it leaves the CPU to the
// client at once. But it then also runs only when nothing else of its scheduling group on that
// CPU wants to (a busy task there held each answer some 10-300 ms; with autogroup, a detached
// peer is a group of its own, which a task of another session holds back a slice at most): a
// read whose bytes waited more than kStarvedNs after they arrived puts the thread back to the
// policy it started with for a while: 0.1 s, or twice the last while when that ended less than
// kCalmNs ago (up to kMaxNormalNs), so that a task that stays costs one such wait in 25 s, and
// one that passes (a loaded machine) little time at that policy. Only where the thread can come
// back from SCHED_IDLE (`idle_ok`) and started time-sharing; elsewhere it follows with its
// policy unchanged.
class CpuFollower {
public:
    CpuFollower(bool on, bool idle_ok, int fd)
        : on_(on), own_policy_(::sched_getscheduler(0)), idle_ok_(on && idle_ok && may_give_way(own_policy_))
    {
        const int one = 1;
        // the bytes' arrival time, to tell a thread held back from its CPU
        if (idle_ok_ && ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one) != 0) idle_ok_ = false;
    }
    ~CpuFollower() { set_idle(false); }
    // On the client's CPU (as far as its last bytes tell).
    bool sharing() const { return cpu_ >= 0; }

    // recv, and then the CPU looked at and followed.
    ssize_t receive(int fd, unsigned char *buf, size_t n)
    {
        if (!on_) return ::recv(fd, buf, n, 0);
        iovec io{buf, n};
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(timespec))];
        msghdr m{};
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = idle_ok_ ? control : nullptr;
        m.msg_controllen = idle_ok_ ? sizeof control : 0;
        const ssize_t r = ::recvmsg(fd, &m, 0);
        if (r <= 0) return r;
        follow(fd);
        if (idle_ok_) pace(m);
        return r;
    }

private:
    static constexpr std::int64_t kStarvedNs = 1'000'000, kFirstNormalNs = 100'000'000,
                                  kMaxNormalNs = 25'600'000'000, kCalmNs = 10'000'000'000;

    void follow(int fd)
    {
        int cpu = -1;
        socklen_t len = sizeof cpu;
        if (::getsockopt(fd, SOL_SOCKET, SO_INCOMING_CPU, &cpu, &len) != 0 || cpu < 0 || cpu >= CPU_SETSIZE ||
            cpu == cpu_)
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        // A CPU outside what the peer may use is simply not followed (nor shared).
        cpu_ = ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one) == 0 ? cpu : -1;
    }

    // SCHED_IDLE unless the last read came late, or one not long ago did.
    void pace(msghdr &m)
    {
        const std::int64_t now = now_ns();
        for (cmsghdr *c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
            timespec arrived{}, wall{};
            std::memcpy(&arrived, CMSG_DATA(c), sizeof arrived);
            ::clock_gettime(CLOCK_REALTIME, &wall);
            const std::int64_t waited = (static_cast<std::int64_t>(wall.tv_sec) - arrived.tv_sec) * 1'000'000'000 +
                                        (wall.tv_nsec - arrived.tv_nsec);
            if (idle_ && arrived.tv_sec != 0 && waited > kStarvedNs) {
                // a task that stays there trips it again at once; one that passed, much later
                if (now - normal_until_ > kCalmNs) normal_for_ = kFirstNormalNs;
                normal_until_ = now + normal_for_;
                normal_for_ = std::min(2 * normal_for_, kMaxNormalNs);
            }
        }
        set_idle(sharing() && now >= normal_until_);
    }

    void set_idle(bool idle)
    {
        if (idle == idle_) return;
        sched_param none{};
        if (::sched_setscheduler(0, idle ? SCHED_IDLE : own_policy_, &none) == 0) idle_ = idle;
        else if (!idle) idle_ok_ = false; // cannot happen once probed; never try again
    }

    bool on_;
    int own_policy_; // SCHED_OTHER or SCHED_BATCH wherever idle_ok_ holds
    bool idle_ok_;
    int cpu_ = -1;
    bool idle_ = false;
    std::int64_t normal_until_ = 0, normal_for_ = kFirstNormalNs;
};

void serve_answers(Link &link, const Options &o, const Source &src, Tally &t)
{
    const int fd = link.fd;
    IIRfilt filt = src.filter; // own history per connection
    // Everything that has arrived (up to this much) at once, or sample by sample.
    unsigned char buf[65536];
    const size_t room = o.per_sample ? kSampleSize : sizeof buf;
    size_t have = 0;
    CpuFollower follower(o.follow, o.follow_idle, fd);
    for (;;) {
        if (o.count >= 0 && t.received >= o.count) {
            t.ending = "count reached";
            return;
        }
        // no poll on the client's own CPU: it would keep the CPU from the client it waits for
        if (!ready_within(fd, POLLIN, o.idle, follower.sharing() ? 0 : o.spin_us)) {
            t.ending = "idle";
            return;
        }
        size_t ask = room - have;
        if (o.count >= 0) ask = std::min<size_t>(ask, static_cast<size_t>(o.count - t.received) * kSampleSize - have);
        const ssize_t r = follower.receive(fd, buf + have, ask);
        if (r == 0) {
            t.ending = "closed by the block";
            return;
        }
        if (r < 0) {
            if (errno == EINTR) continue;
            t.ending = std::strerror(errno);
            return;
        }
        link.touch();
        have += static_cast<size_t>(r);
        const size_t whole = have / kSampleSize;
        for (size_t i = 0; i < whole && o.mode != Mode::echo; ++i) {
            // echo: the received bytes go back as they came
            double x, y;
            std::memcpy(&x, buf + i * kSampleSize, sizeof x);
            if (o.mode == Mode::gain) y = o.gain * x;
            else mIIRfilter(&filt, &x, &y, 1);
            std::memcpy(buf + i * kSampleSize, &y, sizeof y);
        }
        t.received += static_cast<long long>(whole);
        int err = 0;
        if (whole > 0 && !write_all(link, buf, whole * kSampleSize, o.idle, err)) {
            t.ending = err == ETIMEDOUT ? "idle" : std::strerror(err);
            return;
        }
        t.sent += static_cast<long long>(whole);
        t.round_trips += static_cast<long long>(whole);
        std::memmove(buf, buf + whole * kSampleSize, have - whole * kSampleSize);
        have -= whole * kSampleSize;
    }
}

double stream_value(const Options &o, const Source &src, long long n)
{
    switch (o.mode) {
    case Mode::sine:
        return o.amplitude * std::sin(2.0 * std::numbers::pi * o.frequency * static_cast<double>(n) / o.rate + o.phase);
    case Mode::ramp: return o.start + static_cast<double>(n) * o.step;
    default: return src.samples[static_cast<size_t>(n % static_cast<long long>(src.samples.size()))];
    }
}

void serve_stream(Link &link, const Options &o, const Source &src, Tally &t)
{
    const long long count = o.count >= 0 ? o.count
                            : o.mode == Mode::file ? static_cast<long long>(src.samples.size())
                                                   : -1;
    timespec t0{};
    ::clock_gettime(CLOCK_MONOTONIC, &t0);
    for (long long n = 0; count < 0 || n < count; ++n) {
        if (!o.unpaced) {
            // Absolute deadlines: a late sample does not shift the ones after it.
            const double at = static_cast<double>(n) / o.rate;
            const auto whole = static_cast<time_t>(at);
            long ns = t0.tv_nsec + static_cast<long>((at - static_cast<double>(whole)) * 1e9);
            timespec due{t0.tv_sec + whole + ns / 1000000000L, ns % 1000000000L};
            // Waiting for a sample due later is not idleness; a late one keeps the last send's time.
            const std::int64_t due_ns = static_cast<std::int64_t>(due.tv_sec) * 1'000'000'000 + due.tv_nsec;
            if (due_ns > now_ns()) link.touch(due_ns);
            while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
            }
        }
        const double v = stream_value(o, src, n);
        unsigned char buf[8];
        std::memcpy(buf, &v, sizeof buf);
        int err = 0;
        if (!write_all(link, buf, sizeof buf, o.idle, err)) {
            t.ending = err == EPIPE || err == ECONNRESET ? "closed by the block"
                       : err == ETIMEDOUT                ? "idle"
                                                         : std::strerror(err);
            return;
        }
        ++t.sent;
    }
    t.ending = "all samples sent";
}

void serve(Link *link, long long id, const Options &o, const Source &src)
{
    const auto begin = std::chrono::steady_clock::now();
    const int one = 1;
    // Samples go out one at a time, each when it is due.
    (void)::setsockopt(link->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Tally t;
    if (answers(o.mode)) serve_answers(*link, o, src, t);
    else serve_stream(*link, o, src, t);
    if (link->evicted) t.ending = "closed for a new connection at the descriptor limit";
    {
        std::lock_guard lock(g_active_lock);
        ::close(link->fd);
        std::erase(g_links, link);
    }
    g_active_done.notify_all();
    delete link;
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    {
        std::lock_guard lock(g_print);
        std::printf("vexa-peer: connection %lld ended (%s): %lld samples received, %lld sent, %lld round trips, "
                    "%.3f s\n",
                    id, t.ending.c_str(), t.received, t.sent, t.round_trips, secs);
        std::fflush(stdout);
    }
    std::lock_guard lock(g_active_lock);
    if (--g_active == 0) g_active_done.notify_all();
}

bool is_loopback(const sockaddr *a)
{
    if (a->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in *>(a)->sin_addr.s_addr) >> 24) == 127;
    const auto *six = reinterpret_cast<const sockaddr_in6 *>(a);
    return IN6_IS_ADDR_LOOPBACK(&six->sin6_addr) ||
           (IN6_IS_ADDR_V4MAPPED(&six->sin6_addr) && six->sin6_addr.s6_addr[12] == 127);
}

// "ADDRESS:PORT", IPv6 addresses in brackets.
std::string endpoint(const Options &o)
{
    const bool six = o.bind.find(':') != std::string::npos;
    return (six ? "[" + o.bind + "]" : o.bind) + ":" + std::to_string(o.port);
}

int listen_on_port(Options &o)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string port = std::to_string(o.port);
    if (const int e = ::getaddrinfo(o.bind.c_str(), port.c_str(), &hints, &found); e != 0) {
        std::fprintf(stderr, "vexa-peer: --bind needs an IPv4 or IPv6 address, not '%s': %s\n", o.bind.c_str(),
                     ::gai_strerror(e));
        return -1;
    }
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("vexa-peer: socket");
        ::freeaddrinfo(found);
        return -1;
    }
    const int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (found->ai_family == AF_INET6) (void)::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    const bool loopback = is_loopback(found->ai_addr);
    const bool bound = ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 64) == 0;
    ::freeaddrinfo(found);
    if (!bound) {
        std::fprintf(stderr, "vexa-peer: cannot listen on %s: %s\n", endpoint(o).c_str(), std::strerror(errno));
        ::close(fd);
        return -1;
    }
    sockaddr_storage got{};
    socklen_t len = sizeof got;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&got), &len) == 0)
        o.port = ntohs(got.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&got)->sin6_port
                                                 : reinterpret_cast<sockaddr_in *>(&got)->sin_port);
    if (!loopback)
        std::fprintf(stderr,
                     "vexa-peer: warning: listening on %s, not on a loopback address: the samples carry no "
                     "authentication, so the peer answers anyone who can connect\n",
                     endpoint(o).c_str());
    return fd;
}

// Leaves the caller's terminal or pipe: the parent prints the child's id and exits, the child
// carries on with its messages in the log.
void detach(const std::string &log)
{
    // Opened before the fork, so that a log that cannot be opened fails the start, not a server
    // whose id was already handed out.
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = ::open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) {
        std::fprintf(stderr, "vexa-peer: cannot open the log %s: %s\n", log.empty() ? "/dev/null" : log.c_str(),
                     std::strerror(errno));
        std::exit(1);
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("vexa-peer: fork");
        std::exit(1);
    }
    if (pid > 0) {
        std::printf("%d\n", static_cast<int>(pid));
        std::exit(0);
    }
    ::setsid();
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::close(in);
    ::close(out);
}

// Refused connections, reported in at most one line a second with their count: a flood of them
// must not become a flood of lines.
class Refusals {
public:
    void add(std::string why)
    {
        if (count_++ == 0) since_ = now_ns();
        why_ = std::move(why);
    }
    // Milliseconds until the pending line is due; -1 when none is pending.
    int due_in_ms() const
    {
        if (count_ == 0) return -1;
        const std::int64_t left = since_ + kEveryNs - now_ns();
        return left <= 0 ? 0 : static_cast<int>((left + 999'999) / 1'000'000);
    }
    // The pending line, once due (or at once, `now`).
    void report(bool now = false)
    {
        if (count_ == 0 || (!now && now_ns() < since_ + kEveryNs)) return;
        std::lock_guard lock(g_print);
        std::fprintf(stderr, "vexa-peer: refused %lld connection%s in the last second: %s\n", count_,
                     count_ == 1 ? "" : "s", why_.c_str());
        std::fflush(stderr);
        count_ = 0;
    }

private:
    static constexpr std::int64_t kEveryNs = 1'000'000'000;
    long long count_ = 0;
    std::int64_t since_ = 0; // when the first of them was refused
    std::string why_;        // the last one's reason
};

// How many connections the descriptor limit leaves room for beside the descriptors open now;
// -1 when the limit is so high that threads or memory run out first (accept's EMFILE still tells).
long long connection_room()
{
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY || r.rlim_cur > 65536) return -1;
    long long room = static_cast<long long>(r.rlim_cur);
    for (int fd = 0; fd < static_cast<int>(r.rlim_cur); ++fd) room -= ::fcntl(fd, F_GETFD) != -1;
    return room;
}

enum class Room { made, waited, none };

// At the descriptor limit, with a connection waiting: shuts down the connection idle longest if it
// has been idle long enough, and waits (bounded) for its thread to close the descriptor. Otherwise
// waits until one could be, or a connection ends, but not past `refuse_at`; `none` once that has
// passed. Every call either waits or closes a connection: the accept loop cannot spin on it.
Room make_room(std::int64_t refuse_at)
{
    std::unique_lock lock(g_active_lock);
    const size_t open = g_links.size();
    const auto one_ended = [open] { return g_links.size() < open; };
    Link *oldest = nullptr;
    std::int64_t since = 0;
    for (Link *l : g_links) {
        const std::int64_t at = l->active.load(std::memory_order_relaxed);
        if (!l->evicted && (oldest == nullptr || at < since)) {
            oldest = l;
            since = at;
        }
    }
    const std::int64_t now = now_ns();
    if (oldest != nullptr && now - since >= kEvictIdleNs) {
        // Wakes its thread whatever it waits in; a paced stream that went to sleep meanwhile
        // notices at its next sample, hence the bounded wait.
        oldest->evicted = true;
        ::shutdown(oldest->fd, SHUT_RDWR);
        g_active_done.wait_for(lock, std::chrono::nanoseconds(kEvictWaitNs), one_ended);
        return Room::made;
    }
    if (now >= refuse_at) return Room::none;
    const std::int64_t until = oldest != nullptr ? std::min(refuse_at, since + kEvictIdleNs) : refuse_at;
    g_active_done.wait_for(lock, std::chrono::nanoseconds(until - now), one_ended);
    return Room::waited;
}

// Takes the waiting connection off the queue and closes it, on the spare descriptor: true when
// one was closed. Waits a little when it could not, so that the accept loop does not spin.
bool refuse(int lfd, int &spare)
{
    if (spare < 0) spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int refused = -1;
    if (spare >= 0) {
        ::close(spare);
        refused = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (refused >= 0) ::close(refused);
        spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    if (refused < 0 && errno != EAGAIN) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return refused >= 0;
}

void on_timeout(int)
{
    static const char msg[] = "vexa-peer: time limit reached\n";
    (void)!::write(STDERR_FILENO, msg, sizeof msg - 1);
    ::_exit(3);
}

} // namespace

int main(int argc, char **argv)
{
    // A closed standard output (or log pipe) makes printing fail, not the peer die.
    std::signal(SIGPIPE, SIG_IGN);
    Options o = parse(argc, argv);
    Source src;
    if (o.mode == Mode::filter) {
        src.filter.gain = 1.0;
        src.filter.a[0] = 1.0;
        // Opened as the IIR filter block opens its file: a regular file of at most 1 MiB, so that
        // a FIFO, a device or a huge file cannot hold the start.
        const vexa::iir::description_file file =
            vexa::iir::open_description_file(o.path.c_str(), vexa::iir::kFilterFileLimit);
        if (file.fp == nullptr) {
            if (file.why != nullptr)
                std::fprintf(stderr, "vexa-peer: filter file %s %s\n", o.path.c_str(), file.why);
            else
                std::fprintf(stderr, "vexa-peer: filter file %s cannot be read: %s\n", o.path.c_str(),
                             std::strerror(file.error));
            return 1;
        }
        // With --background, standard output carries the process id alone: the reader's notes
        // go to standard error instead.
        std::fflush(stdout);
        const int saved_stdout = o.background ? ::dup(STDOUT_FILENO) : -1;
        if (saved_stdout >= 0) ::dup2(STDERR_FILENO, STDOUT_FILENO);
        vexa::iir::announce_reading(o.path.c_str());
        const int read = vexa::iir::read_description(file.fp, &src.filter);
        std::fflush(stdout);
        if (saved_stdout >= 0) {
            ::dup2(saved_stdout, STDOUT_FILENO);
            ::close(saved_stdout);
        }
        if (read != 0) {
            std::fprintf(stderr, "vexa-peer: cannot use the filter in %s\n", o.path.c_str());
            return 1;
        }
        // The reader leaves a file without an NTAPS line (empty, comments only, binary)
        // unread; answering through it would send uninitialised values.
        if (src.filter.ntaps < 1) {
            std::fprintf(stderr, "vexa-peer: %s sets no taps (no NTAPS line)\n", o.path.c_str());
            return 1;
        }
    } else if (o.mode == Mode::file && !read_samples(o.path, src.samples)) {
        return 1;
    }

    if (o.cpu >= 0) {
        // Set before any thread starts: every serving thread inherits it.
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(o.cpu, &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0) {
            std::fprintf(stderr, "vexa-peer: cannot run on CPU %d: %s\n", o.cpu, std::strerror(errno));
            return 1;
        }
    }
    const int lfd = listen_on_port(o);
    if (lfd < 0) return 1;
    if (o.background) detach(o.log);
    if (o.follow) o.follow_idle = idle_policy_reversible();
    if (o.timeout > 0) {
        std::signal(SIGALRM, on_timeout);
        ::alarm(static_cast<unsigned>(std::ceil(o.timeout)));
    }
    if (!o.quiet) {
        std::printf("vexa-peer: listening on %s (%s)\n", endpoint(o).c_str(), describe(o).c_str());
        std::fflush(stdout);
    }

    // Held for the moment the descriptors run out: closed to accept a waiting connection that is to
    // be refused, instead of spinning on it or giving up the listener.
    int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // A listener that never blocks: the refusal must not wait for a connection that has not
    // arrived yet while the spare is closed.
    (void)::fcntl(lfd, F_SETFL, ::fcntl(lfd, F_GETFL) | O_NONBLOCK);
    const long long room = connection_room();
    Refusals refusals;
    std::int64_t waiting_since = -1; // when the connection first in the queue met the limit
    for (long long served = 0; o.connections == 0 || served < o.connections;) {
        pollfd p{lfd, POLLIN, 0};
        const int ready = ::poll(&p, 1, refusals.due_in_ms());
        if (ready < 0 && errno != EINTR) {
            std::perror("vexa-peer: poll");
            break;
        }
        refusals.report();
        if (ready <= 0) continue;
        bool full = false;
        if (room >= 0) {
            std::lock_guard lock(g_active_lock);
            full = static_cast<long long>(g_links.size()) >= room;
        }
        const int fd = full ? -1 : ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        const int why = full ? EMFILE : errno;
        if (fd < 0) {
            if (why == EINTR || why == ECONNABORTED || why == EAGAIN) continue;
            if (why == EMFILE || why == ENFILE) {
                if (waiting_since < 0) waiting_since = now_ns();
                const Room r = make_room(waiting_since + kRefuseAfterNs);
                if (r == Room::made) waiting_since = -1;
                if (r != Room::none) continue;
            } else if (why != ENOBUFS && why != ENOMEM) {
                std::fprintf(stderr, "vexa-peer: accept: %s\n", std::strerror(why));
                break;
            }
            if (refuse(lfd, spare)) refusals.add(std::strerror(why));
            continue;
        }
        waiting_since = -1;
        ++served;
        if (!o.quiet) {
            std::lock_guard lock(g_print);
            std::printf("vexa-peer: connection %lld accepted\n", served);
            std::fflush(stdout);
        }
        Link *link = new Link(fd);
        {
            std::lock_guard lock(g_active_lock);
            ++g_active;
            g_links.push_back(link);
        }
        try {
            std::thread(serve, link, served, std::cref(o), std::cref(src)).detach();
        } catch (const std::system_error &e) {
            {
                std::lock_guard lock(g_active_lock);
                ::close(fd);
                std::erase(g_links, link);
                --g_active;
            }
            delete link;
            refusals.add(std::string("no thread could be started (") + e.what() + ")");
        }
    }
    refusals.report(true);
    if (spare >= 0) ::close(spare);
    ::close(lfd);
    std::unique_lock lock(g_active_lock);
    g_active_done.wait(lock, [] { return g_active == 0; });
    return 0;
}
