// Captures the bytes written to standard output and standard error (by stdio and by the file
// descriptors alike) while an object lives. Separate: each stream into a file of its own.
// Merged: both into one file with stdout unbuffered, so the bytes keep the order of the calls.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace vexa::test {

class Capture {
public:
    enum Mode { kSeparate, kMerged };

    explicit Capture(Mode mode = kSeparate) : mode_(mode)
    {
        std::fflush(stdout);
        std::fflush(stderr);
        out_file_ = std::tmpfile();
        err_file_ = mode == kSeparate ? std::tmpfile() : out_file_;
        if (!out_file_ || !err_file_) throw std::runtime_error("tmpfile failed");
        saved_out_ = dup(1);
        saved_err_ = dup(2);
        dup2(fileno(out_file_), 1);
        dup2(fileno(err_file_), 2);
        if (mode == kMerged) std::setvbuf(stdout, nullptr, _IONBF, 0);
    }
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;
    ~Capture() { stop(); if (err_file_ != out_file_) std::fclose(err_file_); std::fclose(out_file_); }

    // Ends the capture (once) and returns what was written to standard output (everything, merged).
    const std::string &out() { stop(); return out_; }
    const std::string &err() { stop(); return err_; }

private:
    void stop()
    {
        if (stopped_) return;
        stopped_ = true;
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(saved_out_, 1);
        dup2(saved_err_, 2);
        close(saved_out_);
        close(saved_err_);
        if (mode_ == kMerged) std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
        out_ = slurp(out_file_);
        if (err_file_ != out_file_) err_ = slurp(err_file_);
    }
    static std::string slurp(FILE *f)
    {
        std::string s;
        std::rewind(f);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        return s;
    }

    Mode mode_;
    FILE *out_file_ = nullptr;
    FILE *err_file_ = nullptr;
    int saved_out_ = -1;
    int saved_err_ = -1;
    bool stopped_ = false;
    std::string out_, err_;
};

inline int count_lines(const std::string &text)
{
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

} // namespace vexa::test
