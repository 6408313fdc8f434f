// What a filter description file's path can name, for the tests of the IIR filter block and of
// vexa-peer: a FIFO that no one writes, devices that never end (reached through a link, so no
// name of theirs is involved), a directory, files either side of the 1 MiB limit, and a plain
// small file. Every file that is accepted holds the same two-tap moving average.
#pragma once

#include <cstdio>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vexa::test {

inline constexpr const char *kMovingAverage = "NTAPS 2\nCOEFF 0.5 1\nCOEFF 0.5 0\n";
inline constexpr long kMiB = 1L << 20;

// The moving average, then comment lines up to exactly `size` bytes (none when it is smaller).
inline bool write_padded_filter(const std::string &path, long size)
{
    std::string text = kMovingAverage;
    const std::string pad = "# " + std::string(61, '-') + "\n";
    while (static_cast<long>(text.size() + pad.size()) <= size)
        text += pad;
    if (static_cast<long>(text.size()) < size)
        text += std::string(static_cast<size_t>(size) - text.size() - 1, '#') + "\n";
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && written;
}

struct FilterFileKind {
    const char *name;
    bool (*make)(const std::string &path);
    const char *refusal; // by the block and vexa-peer; nullptr: the file is read and used
    bool regular;        // a regular file, which the library's readIIRfilt reads whatever its size
};

inline void PrintTo(const FilterFileKind &k, std::ostream *os) { *os << k.name; }

inline const FilterFileKind kFilterFileKinds[] = {
    {"fifo_without_writer", [](const std::string &p) { return ::mkfifo(p.c_str(), 0600) == 0; }, "is a FIFO", false},
    {"zero_device", [](const std::string &p) { return ::symlink("/dev/zero", p.c_str()) == 0; }, "is a device", false},
    {"random_device", [](const std::string &p) { return ::symlink("/dev/urandom", p.c_str()) == 0; }, "is a device", false},
    {"directory", [](const std::string &p) { return ::mkdir(p.c_str(), 0700) == 0; }, "is a directory", false},
    // A valid filter in front of a hole: read, it would pass, after a megabyte of zeros.
    {"sparse_1MiB_and_1_byte",
     [](const std::string &p) { return write_padded_filter(p, 0) && ::truncate(p.c_str(), kMiB + 1) == 0; },
     "is larger than 1 MiB", true},
    {"exactly_1MiB", [](const std::string &p) { return write_padded_filter(p, kMiB); }, nullptr, true},
    {"small_file", [](const std::string &p) { return write_padded_filter(p, 0); }, nullptr, true},
};

} // namespace vexa::test
