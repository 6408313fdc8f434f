#include "console_tee.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace vexa::console {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A pipe this large holds the lines of a long burst while the reader is descheduled, so that a
// writer never waits for it (best effort: the system may refuse the size).
constexpr int kPipeBytes = 1 << 20;

void write_all(int fd, const char *data, std::size_t n)
{
    while (n > 0) {
        const ssize_t done = ::write(fd, data, n);
        if (done < 0) {
            if (errno == EINTR) continue;
            return; // the terminal is gone: the bytes go where they would have gone, nowhere
        }
        data += done;
        n -= static_cast<std::size_t>(done);
    }
}

void close_fd(int &fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

} // namespace

std::string kind_key(std::string_view line)
{
    std::string key;
    key.reserve(line.size());
    for (std::size_t i = 0; i < line.size();) {
        std::size_t j = i;
        bool digit = false;
        while (j < line.size() && (is_digit(line[j]) || line[j] == '.')) digit |= is_digit(line[j++]);
        if (digit) {
            key += '#';
            i = j;
        } else if (j > i) {
            key.append(line.substr(i, j - i));
            i = j;
        } else {
            key += line[i++];
        }
    }
    return key;
}

LineSummary::LineSummary() { kinds_.reserve(kMaxKinds); }

void LineSummary::add(std::string_view line, double seconds)
{
    std::string key = kind_key(line);
    if (const auto found = index_.find(key); found != index_.end()) {
        ++kinds_[found->second].count;
        return;
    }
    if (kinds_.size() == kMaxKinds) {
        ++other_lines_;
        return;
    }
    index_.emplace(std::move(key), kinds_.size());
    kinds_.push_back(Kind{std::string(line), 1, seconds});
}

std::vector<std::string> LineSummary::lines() const
{
    std::vector<std::string> out;
    out.reserve(kinds_.size() + 1);
    char tail[96];
    for (const Kind &k : kinds_) {
        if (k.count == 1) {
            out.push_back(k.text);
            continue;
        }
        std::snprintf(tail, sizeof tail, " (%" PRIu64 " times, the first at %.3f s)", k.count, k.first);
        out.push_back(k.text + tail);
    }
    if (other_lines_ > 0) {
        std::snprintf(tail, sizeof tail, "(%" PRIu64 " more lines of other kinds, on the terminal only)",
                      other_lines_);
        out.emplace_back(tail);
    }
    return out;
}

int Tee::start()
{
    if (active_) return 1;
    std::fflush(stdout);
    std::fflush(stderr);
    int pipes[2][2] = {{-1, -1}, {-1, -1}};
    bool ok = ::pipe2(wake_, O_CLOEXEC) == 0;
    for (int s = 0; ok && s < 2; ++s) {
        original_[s] = ::fcntl(s + 1, F_DUPFD_CLOEXEC, 3);
        ok = original_[s] >= 0 && ::pipe2(pipes[s], O_CLOEXEC | O_NONBLOCK) == 0;
        if (ok) {
            ::fcntl(pipes[s][1], F_SETPIPE_SZ, kPipeBytes);
            // The writers' end blocks like the descriptor it replaces; only the reader's end does not.
            ::fcntl(pipes[s][1], F_SETFL, ::fcntl(pipes[s][1], F_GETFL) & ~O_NONBLOCK);
        }
    }
    if (ok) {
        for (int s = 0; s < 2; ++s) read_end_[s] = pipes[s][0];
        try {
            started_ = std::chrono::steady_clock::now();
            reader_ = std::thread([this] { run(); });
        } catch (...) {
            ok = false;
            errno = EAGAIN;
        }
    }
    if (ok) {
        // Redirect last: once both descriptors point at the pipes, the reader is already there.
        for (int s = 0; s < 2; ++s) {
            ::dup2(pipes[s][1], s + 1);
            close_fd(pipes[s][1]);
        }
        active_ = true;
        return 0;
    }
    const int err = errno;
    if (reader_.joinable()) {
        const char stop = 0;
        write_all(wake_[1], &stop, 1);
        reader_.join();
    }
    for (int s = 0; s < 2; ++s) {
        close_fd(pipes[s][0]);
        close_fd(pipes[s][1]);
        close_fd(original_[s]);
        read_end_[s] = -1;
    }
    close_fd(wake_[0]);
    close_fd(wake_[1]);
    errno = err;
    return -1;
}

std::vector<std::string> Tee::stop()
{
    if (!active_) return {};
    std::fflush(stdout);
    std::fflush(stderr);
    // Every byte written so far is in the pipes; the reader drains them once woken.
    for (int s = 0; s < 2; ++s) ::dup2(original_[s], s + 1);
    const char stop = 0;
    write_all(wake_[1], &stop, 1);
    reader_.join();
    for (int s = 0; s < 2; ++s) {
        if (!partial_[s].empty()) {
            summary_.add(partial_[s], std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count());
            partial_[s].clear();
        }
        close_fd(read_end_[s]);
        close_fd(original_[s]);
    }
    close_fd(wake_[0]);
    close_fd(wake_[1]);
    active_ = false;
    std::vector<std::string> lines = summary_.lines();
    summary_ = LineSummary();
    return lines;
}

void Tee::run()
{
    char buffer[16384];
    bool stopping = false;
    bool open[2] = {true, true}; // false once a pipe has no writer left (someone closed 1 or 2)
    for (;;) {
        pollfd fds[3] = {{open[0] ? read_end_[0] : -1, POLLIN, 0},
                         {open[1] ? read_end_[1] : -1, POLLIN, 0},
                         {wake_[0], POLLIN, 0}};
        if (!stopping && ::poll(fds, 3, -1) < 0) continue; // EINTR
        if (fds[2].revents) stopping = true;
        bool drained = true;
        for (int s = 0; s < 2; ++s) {
            if (!open[s] || (!stopping && !(fds[s].revents & (POLLIN | POLLHUP | POLLERR)))) continue;
            const ssize_t n = ::read(read_end_[s], buffer, sizeof buffer);
            if (n > 0) {
                write_all(original_[s], buffer, static_cast<std::size_t>(n));
                take(s, buffer, static_cast<std::size_t>(n));
                drained = false;
            } else if (n < 0 && errno == EINTR) {
                drained = false;
            } else if (n == 0 || errno != EAGAIN) {
                open[s] = false;
            }
        }
        if (stopping && drained) return;
    }
}

void Tee::take(int stream, const char *data, std::size_t n)
{
    std::string &line = partial_[stream];
    for (std::size_t i = 0; i < n; ++i) {
        if (data[i] == '\n') {
            if (line.size() > kMaxLineBytes) line.replace(kMaxLineBytes, std::string::npos, "...");
            if (!line.empty())
                summary_.add(line, std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count());
            line.clear();
        } else if (line.size() <= kMaxLineBytes) {
            line += data[i]; // a longer line is kept to its first kMaxLineBytes bytes
        }
    }
}

} // namespace vexa::console

// --- the entry points Scilab's call() uses -------------------------------------------------------
namespace {
vexa::console::Tee capture;
}

extern "C" {

// *status: 0 capturing, 1 already capturing, -1 failed (the descriptors are left as they were).
[[gnu::visibility("default")]] void vexa_console_start(int *status) { *status = capture.start(); }

// Ends the capture and writes the summary to the file at path, one line each. *status: the number
// of lines written, -1 when not capturing, -2 when the file could not be written.
[[gnu::visibility("default")]] void vexa_console_stop(const char *path, int *status)
{
    if (!capture.active()) {
        *status = -1;
        return;
    }
    const std::vector<std::string> lines = capture.stop();
    FILE *f = std::fopen(path, "w");
    if (!f) {
        *status = -2;
        return;
    }
    for (const std::string &l : lines) std::fprintf(f, "%s\n", l.c_str());
    *status = std::fclose(f) == 0 ? static_cast<int>(lines.size()) : -2;
}

// *status: 1 while capturing, 0 otherwise.
[[gnu::visibility("default")]] void vexa_console_active(int *status) { *status = capture.active() ? 1 : 0; }

}
