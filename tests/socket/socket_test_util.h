// Small helpers shared by the socket block tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "socket_link.h"
#include "test_host.h"

namespace vexa::test {

// The socket a block's state holds (kNoSocket when it holds none, or has no state).
inline int block_socket(const TestBlock &block)
{
    const auto *state = static_cast<const socket_state *>(block.state());
    return state ? state->sock : kNoSocket;
}

inline bool fd_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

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

} // namespace vexa::test
