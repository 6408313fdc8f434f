// The toolbox's console helper: the summary of the blocks' lines, and the tee of descriptors 1
// and 2 that feeds it while the terminal still gets every byte.
#include "console_tee.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace vexa::console {
namespace {

TEST(ConsoleSummary, LinesThatDifferOnlyInTheirNumbersAreOneKind)
{
    struct Case {
        const char *a, *b;
        bool same;
    } cases[] = {
        {"Failed at 0.9130002 by 903000 us", "Failed at 1.0000002 by 7 us", true},
        {"ser2par: framelen = 1000 needs output ports of 1000 samples, port 1 has 50; outputs left untouched",
         "ser2par: framelen = 64 needs output ports of 64 samples, port 2 has 8; outputs left untouched", true},
        {"Use NanoSleep", "Use Select", false},
        {"Connected", "Connected", true},
        {"socket: cannot connect to 127.0.0.1 port 2602", "socket: cannot connect to ::1 port 2602", false},
        {"value 12", "value x12", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(kind_key(c.a) == kind_key(c.b), c.same);
    }
}

TEST(ConsoleSummary, EachKindOnceInOrderOfFirstComingWithItsCount)
{
    LineSummary s;
    s.add("Use NanoSleep", 0.01);
    for (int i = 0; i < 94; ++i) s.add("Failed at " + std::to_string(0.913 + i * 0.01) + "2 by 900 us", 0.913 + i * 0.01);
    s.add("Connected", 1.5);
    s.add("Failed at 5.0000002 by 3 us", 5.0);
    EXPECT_EQ(s.lines(), (std::vector<std::string>{"Use NanoSleep",
                                                   "Failed at 0.9130002 by 900 us (95 times, the first at 0.913 s)",
                                                   "Connected"}));
}

TEST(ConsoleSummary, KindsBeyondTheLimitAreOnlyCounted)
{
    LineSummary s;
    std::string text = "kind ";
    for (std::size_t i = 0; i < kMaxKinds + 3; ++i) {
        s.add(text, 0.0);
        text += 'x';
    }
    s.add("kind ", 0.0); // a kept kind still counts
    const std::vector<std::string> lines = s.lines();
    ASSERT_EQ(lines.size(), kMaxKinds + 1);
    EXPECT_EQ(lines.front(), "kind  (2 times, the first at 0.000 s)");
    EXPECT_EQ(lines.back(), "(3 more lines of other kinds, on the terminal only)");
}

// Points descriptors 1 and 2 at files (the "terminal") for the life of the object.
class FakeTerminal {
public:
    FakeTerminal()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        for (int s = 0; s < 2; ++s) {
            files_[s] = std::tmpfile();
            saved_[s] = dup(s + 1);
            dup2(fileno(files_[s]), s + 1);
        }
    }
    ~FakeTerminal()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        for (int s = 0; s < 2; ++s) {
            dup2(saved_[s], s + 1);
            close(saved_[s]);
            std::fclose(files_[s]);
        }
    }
    std::string bytes(int stream)
    {
        std::fflush(stdout);
        std::fflush(stderr);
        std::string out;
        char buf[65536];
        ssize_t n;
        for (off_t at = 0; (n = pread(fileno(files_[stream]), buf, sizeof buf, at)) > 0; at += n) out.append(buf, n);
        return out;
    }

private:
    FILE *files_[2];
    int saved_[2];
};

void write_fd(int fd, const std::string &s) { ASSERT_EQ(write(fd, s.data(), s.size()), ssize_t(s.size())); }

TEST(ConsoleTee, TerminalGetsEveryByteAndTheSummaryEveryLine)
{
    const std::string long_line(kMaxLineBytes + 100, 'L');
    std::string burst; // more than a pipe holds
    for (int i = 0; i < 50000; ++i) burst += "Failed at " + std::to_string(i) + ".0000002 by 12 us\n";
    std::string out, err;
    std::vector<std::string> lines;
    int again = 0;
    {
        // Checked once the terminal is back, since a failing check writes to it.
        FakeTerminal terminal;
        Tee tee;
        if (tee.start() != 0) FAIL() << "start";
        again = tee.start();
        // Written from another thread, as the simulation writes: stdio and raw descriptors, and a
        // last line without its newline.
        std::thread sim([&] {
            std::printf("Use NanoSleep\n");
            std::fflush(stdout);
            write_fd(2, "send: Broken pipe\n");
            write_fd(1, burst);
            write_fd(1, long_line + "\n");
            write_fd(2, "no newline");
        });
        sim.join();
        lines = tee.stop();
        write_fd(1, "after\n"); // the descriptors are back: straight to the terminal, not summarised
        out = terminal.bytes(0);
        err = terminal.bytes(1);
    }
    EXPECT_EQ(again, 1);
    EXPECT_TRUE(out == "Use NanoSleep\n" + burst + long_line + "\nafter\n") << out.size() << " bytes";
    EXPECT_EQ(err, "send: Broken pipe\nno newline");
    // Each stream's lines in their order; between the two streams the order is only as close as
    // the reader's wake-ups.
    const std::string failed = "Failed at 0.0000002 by 12 us (50000 times, the first at ";
    const std::vector<std::string> streams[2] = {{"Use NanoSleep", failed, long_line.substr(0, kMaxLineBytes) + "..."},
                                                 {"send: Broken pipe", "no newline"}};
    EXPECT_EQ(lines.size(), 5u);
    for (const auto &expected : streams) {
        std::size_t at = 0;
        for (const std::string &l : lines)
            if (at < expected.size() && l.rfind(expected[at], 0) == 0) ++at;
        EXPECT_EQ(at, expected.size()) << "missing or out of order: " << expected[std::min(at, expected.size() - 1)];
    }
}

TEST(ConsoleTee, StartsAfreshEachTimeAndStopWithoutStartIsHarmless)
{
    std::vector<std::vector<std::string>> runs;
    std::string out;
    bool idle_stop_empty = false;
    {
        FakeTerminal terminal;
        Tee tee;
        idle_stop_empty = tee.stop().empty();
        for (const char *line : {"first run", "second run"}) {
            if (tee.start() != 0) break;
            write_fd(1, std::string(line) + "\n");
            runs.push_back(tee.stop());
        }
        out = terminal.bytes(0);
    }
    EXPECT_TRUE(idle_stop_empty);
    EXPECT_EQ(runs, (std::vector<std::vector<std::string>>{{"first run"}, {"second run"}}));
    EXPECT_EQ(out, "first run\nsecond run\n");
}

TEST(ConsoleTee, LeavesNoDescriptorOpen)
{
    int probe, after, started;
    {
        FakeTerminal terminal;
        probe = dup(0);
        close(probe);
        Tee tee;
        started = tee.start();
        tee.stop();
        after = dup(0);
        close(after);
    }
    EXPECT_EQ(started, 0);
    EXPECT_EQ(after, probe); // the lowest free descriptor is the same: all were closed
}

} // namespace
} // namespace vexa::console
