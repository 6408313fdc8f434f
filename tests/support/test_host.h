// A stand-in for the Scicos host: builds a block record with ports of given sizes, integer and
// real parameters and a work slot, and calls a computational function with the flags in the
// order the real host uses (4, then 6 before the first update; 2 after every update; 5 last).
#pragma once

#include <cstring>
#include <vector>

#include "vexa/scicos_block.h"

namespace vexa::test {

using BlockFunction = void (*)(scicos_block *, int);

// Written into every output port at construction, so a test can tell an untouched port.
inline constexpr double kUntouched = -7777.25;

inline bool same_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

class TestBlock {
public:
    TestBlock(BlockFunction fn, std::vector<int> input_sizes, std::vector<int> output_sizes,
              std::vector<int> ipar = {}, std::vector<double> rpar = {})
        : fn_(fn), ipar_(std::move(ipar)), rpar_(std::move(rpar))
    {
        for (int n : input_sizes) inputs_.emplace_back(static_cast<size_t>(n), 0.0);
        for (int n : output_sizes) outputs_.emplace_back(static_cast<size_t>(n), kUntouched);
        layout_sizes(input_sizes, insz_);
        layout_sizes(output_sizes, outsz_);
        for (auto &v : inputs_) inptr_.push_back(v.data());
        for (auto &v : outputs_) outptr_.push_back(v.data());
        block_.nin = static_cast<int>(inputs_.size());
        block_.insz = insz_.data();
        block_.inptr = inptr_.empty() ? nullptr : inptr_.data();
        block_.nout = static_cast<int>(outputs_.size());
        block_.outsz = outsz_.data();
        block_.outptr = outptr_.empty() ? nullptr : outptr_.data();
        block_.nipar = static_cast<int>(ipar_.size());
        block_.ipar = ipar_.empty() ? nullptr : ipar_.data();
        block_.nrpar = static_cast<int>(rpar_.size());
        block_.rpar = rpar_.empty() ? nullptr : rpar_.data();
        block_.work = &work_;
        block_.label = empty_;
        block_.uid = empty_;
    }
    TestBlock(const TestBlock &) = delete;
    TestBlock &operator=(const TestBlock &) = delete;

    scicos_block &record() { return block_; }
    std::vector<double> &in(int port) { return inputs_.at(static_cast<size_t>(port)); }
    std::vector<double> &out(int port) { return outputs_.at(static_cast<size_t>(port)); }
    void *state() const { return work_; }

    // Declares port `port` as rows x columns in the host's size table and gives it exactly that
    // many samples (none when a dimension is negative), so a sanitizer sees any access beyond.
    void shape_input(int port, int rows, int cols) { shape(inputs_, insz_, inptr_, port, rows, cols, 0.0); }
    void shape_output(int port, int rows, int cols)
    {
        shape(outputs_, outsz_, outptr_, port, rows, cols, kUntouched);
    }

    void call(int flag, int nevprt = 0)
    {
        block_.nevprt = nevprt;
        fn_(&block_, flag);
    }
    // Flag 4, then flag 6 as the host sends it before the first output update.
    void init()
    {
        call(VEXA_FLAG_INIT);
        call(VEXA_FLAG_REINIT);
    }
    // One output update: flag 1 with the given event mask, then flag 2.
    void update(int nevprt = 1)
    {
        call(VEXA_FLAG_OUTPUT_UPDATE, nevprt);
        call(VEXA_FLAG_STATE_UPDATE, nevprt);
    }
    void end() { call(VEXA_FLAG_END); }

private:
    static void layout_sizes(const std::vector<int> &sizes, std::vector<int> &sz)
    {
        const size_t n = sizes.size();
        sz.assign(3 * n + 1, 0);
        for (size_t i = 0; i < n; ++i) {
            sz[i] = sizes[i];     // rows
            sz[n + i] = 1;        // columns
            sz[2 * n + i] = 10;   // double
        }
    }

    static void shape(std::vector<std::vector<double>> &ports, std::vector<int> &sz, std::vector<void *> &ptr,
                      int port, int rows, int cols, double fill)
    {
        const size_t n = ports.size(), i = static_cast<size_t>(port);
        const long long samples = rows < 0 || cols < 0 ? 0 : static_cast<long long>(rows) * cols;
        ports.at(i) = std::vector<double>(static_cast<size_t>(samples), fill);
        sz.at(i) = rows;
        sz.at(n + i) = cols;
        ptr.at(i) = ports[i].data();
    }

    BlockFunction fn_;
    scicos_block block_{};
    std::vector<std::vector<double>> inputs_, outputs_;
    std::vector<void *> inptr_, outptr_;
    std::vector<int> insz_, outsz_, ipar_;
    std::vector<double> rpar_;
    void *work_ = nullptr;
    char empty_[1] = {0};
};

} // namespace vexa::test
