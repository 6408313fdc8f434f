// Small helpers shared by the socket block tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <poll.h>
#include <sys/resource.h>
#include <string>
#include <vector>
#include <unistd.h>

#include "socket_block.h"
#include "test_host.h"

namespace vexa::test {

// The socket a block's state holds (kNoSocket when it holds none, or has no state).
inline int block_socket(const TestBlock &block)
{
    const auto *state = static_cast<const socket_state *>(block.state());
    return state ? state->link.sock : kNoSocket;
}

// The integer parameters of a socket block with every optional one given.
struct LinkParams {
    int port = 2602;
    int connect_ms = 2000;
    int window = 1;
    int answer_ms = 0;
    std::string host = "127.0.0.1";
    int reconnect_ms = 0; // with spin_us, written after the host only when not 0
    int spin_us = 0;
};

inline std::vector<int> link_ipar(int nsamp, const LinkParams &p)
{
    std::vector<int> ipar = {nsamp, p.port, p.connect_ms, p.window, p.answer_ms, static_cast<int>(p.host.size())};
    for (unsigned char c : p.host) ipar.push_back(c);
    if (p.reconnect_ms != 0 || p.spin_us != 0) ipar.push_back(p.reconnect_ms);
    if (p.spin_us != 0) ipar.push_back(p.spin_us);
    return ipar;
}

inline bool fd_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// The byte count of the exchange block's line about bytes no sample asked for, when `text` is
// exactly that line for `host` and `port`; otherwise -1.
inline long surplus_line_count(const std::string &text, const std::string &host, int port)
{
    const std::string head = "socket: " + host + " port " + std::to_string(port) + " sent ";
    const std::string tail = " no sample asked for; connection closed\n";
    if (text.size() <= head.size() + tail.size() || text.compare(0, head.size(), head) != 0) return -1;
    const std::string middle = text.substr(head.size(), text.size() - head.size() - tail.size());
    if (text.compare(text.size() - tail.size(), tail.size(), tail) != 0) return -1;
    const size_t digits = middle.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string::npos) return -1;
    const long n = std::stol(middle.substr(0, digits));
    return middle.substr(digits) == (n == 1 ? " byte" : " bytes") ? n : -1;
}

// Console output of `fn`, standard output and standard error apart.
struct Console {
    std::string out, err;
};

template <class Fn> Console console_of(Fn &&fn)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    fn();
    Console c;
    c.out = testing::internal::GetCapturedStdout();
    c.err = testing::internal::GetCapturedStderr();
    return c;
}

// A pipe put in place of a descriptor number the block gave up: if the block later writes to,
// reads from or closes that number, check() notices.
class DescriptorDecoy {
public:
    explicit DescriptorDecoy(int number) : number_(number)
    {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return;
        read_end_ = p[0];
        if (p[1] == number_) return;
        placed_ = ::dup2(p[1], number_) == number_;
        ::close(p[1]);
    }
    DescriptorDecoy(const DescriptorDecoy &) = delete;
    DescriptorDecoy &operator=(const DescriptorDecoy &) = delete;
    ~DescriptorDecoy()
    {
        if (read_end_ >= 0) ::close(read_end_);
        if (fd_open(number_)) ::close(number_);
    }
    bool placed() const { return read_end_ >= 0 && (placed_ || fd_open(number_)); }
    // The number still names our pipe and nothing was written into it.
    bool untouched() const
    {
        pollfd p{read_end_, POLLIN, 0};
        const bool nothing_written = ::poll(&p, 1, 0) == 0;
        return fd_open(number_) && nothing_written;
    }

private:
    int number_;
    int read_end_ = -1;
    bool placed_ = false;
};

// Holds every free descriptor below `top`, so the next one opened lands at `top` or above.
class LowDescriptorsTaken {
public:
    explicit LowDescriptorsTaken(int top)
    {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        if (saved_.rlim_cur < static_cast<rlim_t>(top) + 100) {
            rlimit raised = saved_;
            raised.rlim_cur = std::min<rlim_t>(static_cast<rlim_t>(top) + 100, saved_.rlim_max);
            ::setrlimit(RLIMIT_NOFILE, &raised);
        }
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) break;
            if (fd >= top) {
                ::close(fd);
                break;
            }
            taken_.push_back(fd);
        }
    }
    ~LowDescriptorsTaken()
    {
        for (int fd : taken_) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    rlimit saved_{};
    std::vector<int> taken_;
};

} // namespace vexa::test
