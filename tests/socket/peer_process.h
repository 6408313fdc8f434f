// vexa-peer as a child process of the test, in the test's own session (not detached), its
// standard output and error in a log.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <dirent.h>

extern char **environ;

namespace vexa::test {

inline std::string read_text(const std::string &path)
{
    std::string text;
    if (FILE *f = std::fopen(path.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

// Killed at the end whatever happened. VEXA_PEER_PATH names the peer the test is built against.
class PeerProcess {
public:
    // `nofile` > 0: the peer runs under that limit of descriptors (the test itself does not).
    explicit PeerProcess(std::vector<std::string> args, int nofile = 0)
        : log_("/tmp/vexa_peer_child_" + std::to_string(::getpid()) + "_" + std::to_string(++serial_) + ".log")
    {
        std::vector<std::string> argv;
        if (nofile > 0) argv = {"/bin/sh", "-c", "ulimit -n " + std::to_string(nofile) + " && exec \"$0\" \"$@\""};
        argv.push_back(VEXA_PEER_PATH);
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char *> c;
        for (auto &a : argv) c.push_back(a.data());
        c.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
        ::setenv("TSAN_OPTIONS", "exitcode=66", 1);
        if (posix_spawn(&pid_, c[0], &files, nullptr, c.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
    }
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;
    ~PeerProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::remove(log_.c_str());
    }
    pid_t pid() const { return pid_; }
    std::string log() const { return read_text(log_); }
    // Whether the log came to hold `text` within `limit` (false at once if the peer has ended).
    bool log_shows(const std::string &text, std::chrono::milliseconds limit)
    {
        using namespace std::chrono_literals;
        for (const auto end = std::chrono::steady_clock::now() + limit;; std::this_thread::sleep_for(20ms)) {
            if (log().find(text) != std::string::npos) return true;
            if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
            if (pid_ <= 0 || std::chrono::steady_clock::now() >= end) return log().find(text) != std::string::npos;
        }
    }
    // The exit status, waiting for it (the peer's own --timeout bounds the wait).
    int wait()
    {
        int status = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = -1;
        return status;
    }
    // Descriptors the peer holds open.
    int descriptors() const
    {
        int n = 0;
        if (DIR *d = ::opendir(("/proc/" + std::to_string(pid_) + "/fd").c_str())) {
            while (const dirent *e = ::readdir(d))
                n += e->d_name[0] != '.';
            ::closedir(d);
        }
        return n;
    }

private:
    static inline int serial_ = 0;
    std::string log_;
    pid_t pid_ = -1;
};

} // namespace vexa::test
