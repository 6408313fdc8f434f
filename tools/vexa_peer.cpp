// vexa-peer: the program that runs beside Scilab for the socket blocks. It listens on
// 127.0.0.1:2602 and, for each block that connects, either answers every sample (exchange block)
// or streams a generated signal (receive block). Samples are 8-byte doubles in host byte order.
#include <arpa/inet.h>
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
#include <netinet/tcp.h>
#include <numbers>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "vexa/iir_filter.h"

namespace {

constexpr std::uint16_t kPort = 2602;

const char kUsage[] =
    "Usage: vexa-peer MODE [OPTIONS]\n"
    "Listens on 127.0.0.1 port 2602 for the socket blocks; serves every connection in its own\n"
    "thread and prints a one-line summary when a connection ends.\n"
    "\n"
    "Answer modes, for the socket exchange block (one answer per sample received):\n"
    "  echo               answer every sample with itself, bit for bit\n"
    "  gain G             answer every sample x with G*x\n"
    "  filter FILE        answer through the IIR filter read from the filter description FILE\n"
    "                     (each connection starts with empty filter history)\n"
    "\n"
    "Stream modes, for the socket receive block (sample n at time n/RATE):\n"
    "  sine               A*sin(2*pi*F*n/RATE + P)\n"
    "  ramp               START + n*STEP\n"
    "  file FILE          the numbers in the text FILE (blank-separated, '#' starts a comment),\n"
    "                     from the start again when --count asks for more\n"
    "\n"
    "Options:\n"
    "  --rate RATE        samples per second of the stream modes (default 1000)\n"
    "  --unpaced          stream as fast as the connection takes the samples\n"
    "  --count N          samples to stream per connection before closing it (default: until\n"
    "                     the block disconnects; in file mode: the file's length)\n"
    "  --amplitude A      sine amplitude (default 1)\n"
    "  --frequency F      sine frequency in Hz (default 1)\n"
    "  --phase P          sine phase in radians (default 0)\n"
    "  --start START      first ramp value (default 0)\n"
    "  --step STEP        ramp increment (default 1)\n"
    "  --connections N    stop after serving N connections (default: serve until killed)\n"
    "  --timeout S        end the program after S seconds, whatever it is doing (exit status 3)\n"
    "  --background       once listening, detach and print the serving process's id\n"
    "  --log FILE         with --background: where the messages go (default /dev/null)\n"
    "  --quiet            print nothing but errors and the connection summaries\n"
    "  --help             print this text\n";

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
};

// What every connection starts from: the filter as read, the file's samples.
struct Source {
    IIRfilt filter{};
    std::vector<double> samples;
};

std::mutex g_print;

// Connections being served; main waits for them before it returns.
std::mutex g_active_lock;
std::condition_variable g_active_done;
long long g_active = 0;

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
            if (!(o.rate > 0) || !std::isfinite(o.rate)) usage_error("--rate needs a rate > 0");
        } else if (a == "--unpaced") {
            o.unpaced = true;
        } else if (a == "--count") {
            o.count = count_arg(a, value(a));
        } else if (a == "--amplitude") {
            o.amplitude = number_arg(a, value(a));
        } else if (a == "--frequency") {
            o.frequency = number_arg(a, value(a));
        } else if (a == "--phase") {
            o.phase = number_arg(a, value(a));
        } else if (a == "--start") {
            o.start = number_arg(a, value(a));
        } else if (a == "--step") {
            o.step = number_arg(a, value(a));
        } else if (a == "--connections") {
            o.connections = count_arg(a, value(a));
        } else if (a == "--timeout") {
            o.timeout = number_arg(a, value(a));
            if (!(o.timeout > 0) || o.timeout > 1e6) usage_error("--timeout needs seconds > 0");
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
    if (!o.log.empty() && !o.background) usage_error("--log goes with --background");
    return o;
}

bool answers(Mode m) { return m == Mode::echo || m == Mode::gain || m == Mode::filter; }

std::string describe(const Options &o)
{
    char buf[512];
    switch (o.mode) {
    case Mode::echo: return "echo";
    case Mode::gain: std::snprintf(buf, sizeof buf, "gain %.17g", o.gain); return buf;
    case Mode::filter: return "filter " + o.path;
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
    char line[4096];
    int lineno = 0;
    bool ok = true;
    while (ok && std::fgets(line, sizeof line, f) != nullptr) {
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
    std::fclose(f);
    if (ok && out.empty()) {
        std::fprintf(stderr, "vexa-peer: %s holds no samples\n", path.c_str());
        ok = false;
    }
    return ok;
}

bool read_exact(int fd, unsigned char *buf, size_t n, int &error)
{
    size_t have = 0;
    while (have < n) {
        const ssize_t r = ::recv(fd, buf + have, n - have, 0);
        if (r > 0) {
            have += static_cast<size_t>(r);
        } else if (r == 0) {
            error = 0;
            return false;
        } else if (errno != EINTR) {
            error = errno;
            return false;
        }
    }
    return true;
}

bool write_all(int fd, const unsigned char *buf, size_t n, int &error)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::send(fd, buf + done, n - done, MSG_NOSIGNAL);
        if (r >= 0) {
            done += static_cast<size_t>(r);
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

void serve_answers(int fd, const Options &o, const Source &src, Tally &t)
{
    IIRfilt filt = src.filter; // own history per connection
    for (;;) {
        unsigned char buf[8];
        int err = 0;
        if (!read_exact(fd, buf, sizeof buf, err)) {
            t.ending = err == 0 ? "closed by the block" : std::strerror(err);
            return;
        }
        ++t.received;
        double x, y;
        std::memcpy(&x, buf, sizeof x);
        switch (o.mode) {
        case Mode::gain: y = o.gain * x; break;
        case Mode::filter: mIIRfilter(&filt, &x, &y, 1); break;
        default: y = x; break; // echo: the received bytes go back as they came
        }
        if (o.mode != Mode::echo) std::memcpy(buf, &y, sizeof y);
        if (!write_all(fd, buf, sizeof buf, err)) {
            t.ending = std::strerror(err);
            return;
        }
        ++t.sent;
        ++t.round_trips;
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

void serve_stream(int fd, const Options &o, const Source &src, Tally &t)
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
            while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
            }
        }
        const double v = stream_value(o, src, n);
        unsigned char buf[8];
        std::memcpy(buf, &v, sizeof buf);
        int err = 0;
        if (!write_all(fd, buf, sizeof buf, err)) {
            t.ending = err == EPIPE || err == ECONNRESET ? "closed by the block" : std::strerror(err);
            return;
        }
        ++t.sent;
    }
    t.ending = "all samples sent";
}

void serve(int fd, long long id, const Options &o, const Source &src)
{
    const auto begin = std::chrono::steady_clock::now();
    const int one = 1;
    // Samples go out one at a time, each when it is due.
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Tally t;
    if (answers(o.mode)) serve_answers(fd, o, src, t);
    else serve_stream(fd, o, src, t);
    ::close(fd);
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

int listen_on_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("vexa-peer: socket");
        return -1;
    }
    const int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        std::fprintf(stderr, "vexa-peer: cannot listen on 127.0.0.1:%u: %s\n", kPort, std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

// Leaves the caller's terminal or pipe: the parent prints the child's id and exits, the child
// carries on with its messages in the log.
void detach(const std::string &log)
{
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
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) {
        std::perror("vexa-peer: log");
        std::_Exit(1);
    }
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::close(in);
    ::close(out);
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
    const Options o = parse(argc, argv);
    Source src;
    if (o.mode == Mode::filter) {
        src.filter.gain = 1.0;
        src.filter.a[0] = 1.0;
        // With --background, standard output carries the process id alone: the reader's notes
        // go to standard error instead.
        std::fflush(stdout);
        const int saved_stdout = o.background ? ::dup(STDOUT_FILENO) : -1;
        if (saved_stdout >= 0) ::dup2(STDERR_FILENO, STDOUT_FILENO);
        const int read = readIIRfilt(o.path.c_str(), &src.filter);
        std::fflush(stdout);
        if (saved_stdout >= 0) {
            ::dup2(saved_stdout, STDOUT_FILENO);
            ::close(saved_stdout);
        }
        if (read != 0) {
            std::fprintf(stderr, "vexa-peer: cannot use the filter in %s\n", o.path.c_str());
            return 1;
        }
    } else if (o.mode == Mode::file && !read_samples(o.path, src.samples)) {
        return 1;
    }

    const int lfd = listen_on_port();
    if (lfd < 0) return 1;
    if (o.background) detach(o.log);
    if (o.timeout > 0) {
        std::signal(SIGALRM, on_timeout);
        ::alarm(static_cast<unsigned>(std::ceil(o.timeout)));
    }
    if (!o.quiet) {
        std::printf("vexa-peer: listening on 127.0.0.1:%u (%s)\n", kPort, describe(o).c_str());
        std::fflush(stdout);
    }

    for (long long served = 0; o.connections == 0 || served < o.connections;) {
        const int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            std::perror("vexa-peer: accept");
            break;
        }
        ++served;
        if (!o.quiet) {
            std::lock_guard lock(g_print);
            std::printf("vexa-peer: connection %lld accepted\n", served);
            std::fflush(stdout);
        }
        {
            std::lock_guard lock(g_active_lock);
            ++g_active;
        }
        std::thread(serve, fd, served, std::cref(o), std::cref(src)).detach();
    }
    ::close(lfd);
    std::unique_lock lock(g_active_lock);
    g_active_done.wait(lock, [] { return g_active == 0; });
    return 0;
}
