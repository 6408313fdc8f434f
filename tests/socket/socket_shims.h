// Interposed system calls for the socket blocks' failure paths. The test program defines poll,
// socket, setsockopt and close itself, so the library's calls land here first; each shim records
// and, when told to, fails calls made on the armed thread and passes everything else on.
#pragma once

#include <atomic>
#include <pthread.h>
#include <vector>

namespace vexa::test::shim {

struct Plan {
    int socket_errno = 0;        // socket() fails with this
    int reuseaddr_errno = 0;     // setsockopt(SO_REUSEADDR) fails with this
    int poll_eintr = 0;          // this many polls return EINTR first
    int poll_errno = 0;          // then polls fail with this (0: pass on)
    int buffer_cap = 0;          // SO_SNDBUF / SO_RCVBUF requests cut to this many bytes, as a
                                 // system with low net.core.wmem_max / rmem_max does (0: pass on)
};

struct Record {
    int polls = 0;
    std::vector<int> poll_timeouts;
    int quickacks = 0;           // TCP_QUICKACK set
    std::vector<int> closed;     // descriptors closed
    std::vector<int> sockets;    // descriptors of the sockets created
};

// Applies `plan` to calls from the calling thread until disarm(); clears the record.
void arm(const Plan &plan);
void disarm();
Record record();

} // namespace vexa::test::shim
