// The filter description file reader behind readIIRfilt, shared with the IIR filter block and
// vexa-peer (which compiles this module into itself): the file is opened so that no path can
// block or feed the reader forever, then read from the open stream.
#pragma once

#include <cstdio>

#include "vexa/iir_filter.h"

namespace vexa::iir {

// Largest description file the block and vexa-peer take: a filter of IIR_MAX_TAPS taps with
// comments needs a few kilobytes; a sparse or runaway file is refused before it is read.
inline constexpr long long kFilterFileLimit = 1LL << 20;
inline constexpr const char *kFilterFileTooLarge = "is larger than 1 MiB";
static_assert(kFilterFileLimit == 1024 * 1024, "kFilterFileTooLarge names the limit");
inline constexpr long long kAnySize = -1;

// Taps that exist in the arrays, whatever ntaps claims.
inline int taps_in_arrays(int ntaps) { return ntaps < IIR_MAX_TAPS ? ntaps : IIR_MAX_TAPS; }

struct description_file {
    std::FILE *fp = nullptr;    // open for reading, blocking reads, close-on-exec
    int error = 0;              // errno of an open that failed
    const char *why = nullptr;  // refused: what the path names instead ("is a FIFO", ...)
};

// Opens `path` for reading without blocking (a FIFO without a writer would hold the open
// forever) and accepts only a regular file of at most `max_bytes` bytes (kAnySize: any size).
// Returns the stream, or no stream with `error` or `why` set; prints nothing.
description_file open_description_file(const char *path, long long max_bytes);

// The reader's first note, "*** readIIRfilt: reading <path>".
void announce_reading(const char *path);

// Reads the open description file into `filt` with every message and result of readIIRfilt
// after its open, and closes `fp`.
int read_description(std::FILE *fp, IIRfilt *filt);

} // namespace vexa::iir
