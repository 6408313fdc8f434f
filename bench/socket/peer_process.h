// vexa-peer as a child process of a benchmark: started on a free loopback port with the options
// given, killed when the object goes. What the benchmarks read of it: its port, its CPU time, and
// how often the kernel has moved its threads from one CPU to another.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace vexa::bench {

// The words of /proc/.../stat after the command's closing parenthesis: [0] is field 3 (the state).
inline std::vector<std::string> stat_fields(const std::string &path)
{
    std::ifstream stat(path);
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::vector<std::string> fields;
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return fields;
    std::string word;
    for (size_t i = close + 2; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ' || text[i] == '\n') {
            if (!word.empty()) fields.push_back(word);
            word.clear();
        } else {
            word += text[i];
        }
    }
    return fields;
}

// se.nr_migrations of one task (/proc/.../sched, kernels with scheduler statistics); -1 without.
inline long long task_migrations(const std::string &task_dir)
{
    std::ifstream sched(task_dir + "/sched");
    for (std::string line; std::getline(sched, line);)
        if (line.rfind("se.nr_migrations", 0) == 0) return std::atoll(line.c_str() + line.find(':') + 1);
    return -1;
}

class PeerProcess {
public:
    // vexa-peer MODE ARGS... --port 0 --timeout 600: "echo" or "gain 2" and options in `words`.
    explicit PeerProcess(std::vector<std::string> words)
    {
        int out[2];
        if (::pipe(out) != 0) return;
        words.insert(words.begin(), VEXA_PEER_PATH);
        for (const char *w : {"--port", "0", "--timeout", "600"}) words.emplace_back(w);
        std::vector<char *> args;
        for (std::string &w : words) args.push_back(w.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&files, out[0]);
        if (posix_spawn(&pid_, VEXA_PEER_PATH, &files, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
        ::close(out[1]);
        // "vexa-peer: listening on 127.0.0.1:PORT (...)"
        FILE *f = ::fdopen(out[0], "r");
        char line[256] = {};
        if (f != nullptr && pid_ > 0 && std::fgets(line, sizeof line, f) != nullptr)
            if (const char *at = std::strstr(line, "127.0.0.1:")) port_ = std::atoi(at + 10);
        out_ = f; // kept open: the peer's summaries go there
    }
    ~PeerProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ != nullptr) std::fclose(out_);
    }
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;

    int port() const { return port_; } // 0: it did not start
    int pid() const { return pid_; }

    // User and system CPU seconds of the process so far (fields 14 and 15 of its stat).
    double cpu_seconds() const
    {
        const std::vector<std::string> f = stat_fields(proc() + "/stat");
        if (f.size() < 13) return 0;
        return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

    // CPU moves of all its threads so far (those of ended threads are lost); -1 where the kernel
    // does not count them.
    long long migrations() const
    {
        long long sum = -1;
        DIR *d = ::opendir((proc() + "/task").c_str());
        if (d == nullptr) return -1;
        while (const dirent *e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const long long n = task_migrations(proc() + "/task/" + e->d_name);
            if (n >= 0) sum = (sum < 0 ? 0 : sum) + n;
        }
        ::closedir(d);
        return sum;
    }

private:
    std::string proc() const { return "/proc/" + std::to_string(pid_); }
    pid_t pid_ = -1;
    int port_ = 0;
    FILE *out_ = nullptr;
};

} // namespace vexa::bench
