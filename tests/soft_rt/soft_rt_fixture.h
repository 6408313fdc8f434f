// Shared set-up of the soft real-time tests that run on the fake platform.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture.h"
#include "platform_shim.h"
#include "soft_rt_state.h"
#include "test_host.h"
#include "vexa/blocks.h"

namespace vexa::test {

// A wall-clock start whose low 32 bits are non-negative as a signed number (bit 31 clear).
inline constexpr uint64_t kT0 = 0x0000600000000000ull;

enum Method { kRtc = 0, kSelect = 1, kNanoSleep = 2, kHpet = 3, kNoWaiting = -1 };

// ipar of the block: priority switch, wait method, deadline mode, period in ms.
inline std::vector<int> soft_rt_ipar(int prio, int method, int mode, int period_ms)
{
    return {prio, method, mode, period_ms};
}

// A microsecond count as the block reports it on its ports, in seconds.
inline double secs(uint64_t us) { return static_cast<double>(us) * 1e-6; }

// What perror(text) writes with errno = err.
inline std::string perror_text(const std::string &text, int err) { return text + ": " + std::strerror(err) + "\n"; }

inline soft_rt_state *state_of(TestBlock &b) { return static_cast<soft_rt_state *>(b.state()); }

inline std::vector<std::string> lines(std::initializer_list<std::string> l) { return l; }
inline std::vector<std::string> repeat(const std::vector<std::string> &pattern, size_t n)
{
    std::vector<std::string> v;
    for (size_t i = 0; i < n; ++i) v.insert(v.end(), pattern.begin(), pattern.end());
    return v;
}
inline std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class SoftRtTest : public ::testing::Test {
protected:
    void SetUp() override { shim::reset(kT0); }
    void TearDown() override { EXPECT_EQ(shim::open_devices(), 0u) << "a timer device was left open"; }

    // A block with three 1x1 outputs, initialised (flags 4 and 6) with its init messages captured.
    std::unique_ptr<TestBlock> make_block(std::vector<int> ipar, std::vector<int> outputs = {1, 1, 1})
    {
        auto b = std::make_unique<TestBlock>(sci_soft_rt, std::vector<int>{}, std::move(outputs), std::move(ipar));
        Capture cap;
        b->init();
        init_out_ = cap.out();
        init_err_ = cap.err();
        init_log_ = shim::log();
        shim::clear_log();
        return b;
    }

    std::string init_out_, init_err_;
    std::vector<std::string> init_log_;
};

} // namespace vexa::test
