// The filter description file reader behind readIIRfilt, shared with the IIR filter block,
// vexa-peer and the toolbox's IIR filter dialog (both compile this module into themselves): the
// file is opened so that no path can block or feed the reader forever, then read from the open
// stream.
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

// What a reading found beyond its result: the check that refused the file and on which line
// (counted from 0 as the reader counts), the unknown normalisation, and how many COEFF lines set
// a tap.
enum class refusal { none, taps, gain, sample_rate, norm };
struct description_reading {
    int taps_set = 0;
    refusal why = refusal::none;
    int line = 0;
    char norm[6] = "";
};

// Reads the open description file into `filt` with every message and result of readIIRfilt
// after its open, and closes `fp`. `notes` false reads in silence.
int read_description(std::FILE *fp, IIRfilt *filt, description_reading *reading = nullptr, bool notes = true);

// A filter file as the IIR filter block and its dialog take it: a regular file of at most
// kFilterFileLimit bytes that the reader accepts and whose COEFF lines set all its taps.
struct filter_file {
    description_file open;        // not opened: open.why or open.error says why
    bool opened = false;
    int read = -1;                // the reader's result
    description_reading reading;
    IIRfilt filt{};               // read on a cleared record with unit gain
    bool usable() const { return read == 0 && filt.ntaps >= 1 && reading.taps_set >= filt.ntaps; }
    // Taps that the COEFF lines set among the first ntaps.
    int taps_set() const { return reading.taps_set < filt.ntaps ? reading.taps_set : filt.ntaps; }
};

// Opens and reads `path`; with `notes`, the reader's notes are printed as readIIRfilt prints them.
filter_file read_filter_file(const char *path, bool notes);

} // namespace vexa::iir
