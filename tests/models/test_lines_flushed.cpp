// Every line a block writes reaches the file behind standard output or standard error before the
// block returns, in the order written, even when standard output is fully buffered (as it is
// whenever the host's output goes to a pipe or a log file).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>
#include <unistd.h>

#include "test_host.h"
#include "vexa/blocks.h"

namespace {

using vexa::test::TestBlock;

// Standard output and error both into one file, standard output given a large full buffer; what
// the file holds is read without flushing anything.
class BufferedConsole {
public:
    BufferedConsole()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_out_ = dup(1);
        saved_err_ = dup(2);
        dup2(fileno(file_), 1);
        dup2(fileno(file_), 2);
        std::setvbuf(stdout, buffer_, _IOFBF, sizeof buffer_);
    }
    BufferedConsole(const BufferedConsole &) = delete;
    BufferedConsole &operator=(const BufferedConsole &) = delete;
    ~BufferedConsole()
    {
        std::fflush(stdout);
        dup2(saved_out_, 1);
        dup2(saved_err_, 2);
        close(saved_out_);
        close(saved_err_);
        std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
        std::fclose(file_);
    }

    // The bytes that have reached the file so far.
    std::string written() const
    {
        std::string s;
        char chunk[4096];
        off_t at = 0;
        ssize_t n;
        while ((n = pread(fileno(file_), chunk, sizeof chunk, at)) > 0) {
            s.append(chunk, static_cast<size_t>(n));
            at += n;
        }
        return s;
    }

private:
    FILE *file_ = nullptr;
    int saved_out_ = -1, saved_err_ = -1;
    char buffer_[1 << 16];
};

std::vector<int> with_path(std::vector<int> ipar, const std::string &path)
{
    ipar.push_back(static_cast<int>(path.size()));
    for (unsigned char c : path) ipar.push_back(c);
    return ipar;
}

struct Case {
    const char *name;
    vexa::test::BlockFunction fn;
    std::vector<int> inputs, outputs, ipar;
    std::vector<double> rpar;
    // Pieces of text that must have reached the file when initialisation returns, in this order.
    std::vector<std::string> lines;
};

TEST(LinesFlushed, EveryBlockLineIsInTheFileWhenTheBlockReturns)
{
    // A file the reader refuses: its notes on standard output and its error on standard error
    // must come out interleaved as written.
    char bad_file[] = "/tmp/vexa_lines_XXXXXX";
    const int fd = mkstemp(bad_file);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "GAIN -1\n", 8), 8);
    close(fd);
    const std::string bad = bad_file;
    const std::vector<Case> cases = {
        {"soft_rt announces its method", sci_soft_rt, {}, {1, 1, 1}, {0, 2, 1, 10}, {}, {"Use NanoSleep\n"}},
        {"par2ser refuses its parameters", rt_par2ser, {50}, {1}, {}, {}, {"par2ser: ipar error\n"}},
        {"ser2par refuses its parameters", rt_ser2par, {1}, {50}, {}, {}, {"ser2par: ipar error\n"}},
        {"filtfilt refuses a file, stdout and stderr in order", rt_filtfilt, {4}, {4}, with_path({1, 4, 0, 0, 0}, bad),
         {1.0, 1.0},
         {"*** readIIRfilt: reading " + bad + "\n", "### readfilt: gain is a strange number",
          "filtfilt: filter file " + bad + " is refused by the reader"}},
        {"socket refuses its parameters", rt_socket, {1}, {1}, {}, {},
         {"socket: 0 integer parameters, 1 expected (nsamp); output left untouched\n"}},
        {"socketin refuses its parameters", rt_socketin, {}, {1}, {}, {},
         {"socketin: 0 integer parameters, 1 expected (nsamp); output left untouched\n"}},
        {"socket cannot connect (standard error)", rt_socket, {1}, {1}, {1, 1}, {},
         {"socket: cannot connect to 127.0.0.1 port 1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestBlock block(c.fn, c.inputs, c.outputs, c.ipar, c.rpar);
        std::string seen;
        {
            BufferedConsole console;
            block.call(VEXA_FLAG_INIT);
            seen = console.written();
            block.call(VEXA_FLAG_END);
        }
        size_t at = 0;
        for (const std::string &line : c.lines) {
            const size_t found = seen.find(line, at);
            EXPECT_NE(found, std::string::npos) << "missing or out of order: \"" << line << "\" in:\n" << seen;
            if (found == std::string::npos) break;
            at = found + line.size();
        }
    }
    unlink(bad_file);
}

} // namespace
