// The toolbox's console helper (libvexa_console.so, not part of libvexa): while a simulation runs
// in the graphical Scilab, it tees the process's standard output and standard error (file
// descriptors 1 and 2) through pipes. A reader thread copies every byte on to the original
// descriptors, so the terminal sees exactly what it saw before, and keeps a bounded summary of the
// lines, which the toolbox's post-simulation hook prints in the Scilab console.
//
// The summary: lines that differ only in their numbers (maximal runs of digits and dots) are one
// kind of line; each kind is shown once, as its first line was written, and with
// " (N times, the first at T s)" when it came more than once, T counted from the start of the
// capture; each stream keeps its order, and the two streams interleave as closely as the reader
// wakes up. At most kMaxKinds kinds of kMaxLineBytes bytes each are kept; further kinds are only
// counted.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vexa::console {

inline constexpr std::size_t kMaxKinds = 200;
inline constexpr std::size_t kMaxLineBytes = 400;

// The summary of the lines seen (used by the reader thread only, then read after it has ended).
class LineSummary {
public:
    LineSummary();
    // One line, without its newline, seen at `seconds` after the start.
    void add(std::string_view line, double seconds);
    // The summary's lines, without newlines, in the order each kind first came.
    std::vector<std::string> lines() const;

private:
    struct Kind {
        std::string text; // the first line of the kind, cut to kMaxLineBytes
        std::uint64_t count;
        double first;
    };
    std::vector<Kind> kinds_;
    std::unordered_map<std::string, std::size_t> index_; // kind key -> position in kinds_
    std::uint64_t other_lines_ = 0;                      // lines of kinds beyond kMaxKinds
};

// The key of a line's kind: each maximal run of digits and dots that holds a digit becomes '#'.
std::string kind_key(std::string_view line);

// Tees descriptors 1 and 2 between start() and stop(). Not thread-safe itself: the toolbox
// calls it from the Scilab interpreter's thread only.
class Tee {
public:
    Tee() = default;
    Tee(const Tee &) = delete;
    Tee &operator=(const Tee &) = delete;
    ~Tee() { stop(); }

    // 0 when capturing from now on, 1 when already capturing, -1 when the descriptors could not be
    // redirected (nothing changed then; errno says why).
    int start();
    // Puts the original descriptors back, forwards and summarises what was still in the pipes and
    // ends the reader thread. Returns the summary; empty when not capturing.
    std::vector<std::string> stop();
    bool active() const { return active_; }

private:
    void run();
    void take(int stream, const char *data, std::size_t n);

    bool active_ = false;
    int original_[2] = {-1, -1}; // duplicates of descriptors 1 and 2 as they were
    int read_end_[2] = {-1, -1};
    int wake_[2] = {-1, -1};     // stop() writes a byte: drain the pipes and end
    std::string partial_[2];     // each stream's line so far
    LineSummary summary_;
    std::chrono::steady_clock::time_point started_;
    std::thread reader_;
};

} // namespace vexa::console
