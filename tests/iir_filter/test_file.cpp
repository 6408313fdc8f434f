// The filter description file: the reader's statements, checks and messages with both streams
// captured byte for byte, line numbering, the writer's exact bytes, the round trip, and the
// console dump.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <string>
#include <unistd.h>

#include "filter_file_kinds.h"
#include "iir_reference.h"

using namespace vexa::test;

namespace {

struct Output {
    int result;
    std::string out, err;
};

class DescriptionFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vexa-iir-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/filter.txt";
    }
    void TearDown() override
    {
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }

    void write(const std::string &content)
    {
        std::FILE *fp = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        std::fwrite(content.data(), 1, content.size(), fp);
        std::fclose(fp);
    }
    std::string contents() const
    {
        std::string s;
        std::FILE *fp = std::fopen(path_.c_str(), "rb");
        if (!fp)
            return s;
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, fp)) > 0;)
            s.append(buf, n);
        std::fclose(fp);
        return s;
    }

    static Output captured(const std::function<int()> &fn)
    {
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int r = fn();
        std::fflush(stdout);
        Output o{r, "", ""};
        o.err = ::testing::internal::GetCapturedStderr();
        o.out = ::testing::internal::GetCapturedStdout();
        return o;
    }
    Output read(IIRfilt &f)
    {
        return captured([&] { return readIIRfilt(path_.c_str(), &f); });
    }
    std::string reading() const { return "*** readIIRfilt: reading " + path_ + "\n"; }

    std::string dir_, path_;
};

IIRfilt cleared()
{
    IIRfilt f;
    std::memset(&f, 0, sizeof f);
    return f;
}

// A record the file has not touched yet: every field distinguishable.
IIRfilt preset()
{
    IIRfilt f = cleared();
    std::strcpy(f.name, "before");
    f.fs = 1234;
    f.ntaps = 4;
    f.gain = 0.75;
    f.dcgain = 11.0;
    f.hfgain = 12.0;
    for (int j = 0; j < IIR_MAX_TAPS; ++j) {
        f.b[j] = 10.0 + j;
        f.a[j] = -10.0 - j;
        f.xhist[j] = 0.5 * j;
        f.yhist[j] = -0.5 * j;
    }
    return f;
}

struct ReadCase {
    const char *what;
    std::string content;
    IIRfilt (*start)();
    int result;
    std::string out; // after the "reading" line
    std::string err;
    std::function<void(IIRfilt &)> expect_change; // applied to the start record: the expected record
};

void apply_none(IIRfilt &) {}

TEST_F(DescriptionFile, ReaderStatementsChecksAndMessages)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string ok = "*** done.\n";
    const ReadCase cases[] = {
        {"empty file", "", preset, 0, ok, "", apply_none},
        {"comments only, with and without leading blanks", "# one\n   # two\n\t#three\n#\n", preset, 0, ok, "",
         apply_none},
        {"a blank-and-tab line is skipped but counted", " \t \n\nbogus\n", preset, 0,
         "*** readfilt: keyword not found (line 2).\n" + ok, "", apply_none},
        {"unknown and lower-case keywords, from line 0", "name x\ncoeff 1 2\nNTAPS 2\n", preset, 0,
         "*** readfilt: keyword not found (line 0).\n*** readfilt: keyword not found (line 1).\n" + ok, "",
         [](IIRfilt &f) { f.ntaps = 2; }},
        {"statements without their value change nothing", "NAME\nGAIN\nFS\nNTAPS \t\nNORM\n", preset, 0, ok, "",
         apply_none},
        {"NAME keeps 19 characters", "NAME abcdefghijklmnopqrstuvwxy trailing tokens\n", preset, 0, ok, "",
         [](IIRfilt &f) { std::strcpy(f.name, "abcdefghijklmnopqrs"); }},
        {"short NAME", "NAME lp\n", preset, 0, ok, "", [](IIRfilt &f) { std::strcpy(f.name, "lp"); }},
        {"the last of repeated statements wins", "FS 100\nFS 200\nGAIN 2\nGAIN 3.5\nNAME a\nNAME b\n", preset, 0, ok,
         "",
         [](IIRfilt &f) {
             f.fs = 200;
             f.gain = 3.5;
             std::strcpy(f.name, "b");
         }},
        {"COEFF with one value, none, and extra tokens", "NTAPS 3\nCOEFF 0.5\nCOEFF\nCOEFF\t1e-3\t-2.5\t99\n", preset,
         0, ok, "",
         [](IIRfilt &f) {
             f.ntaps = 3;
             f.b[0] = 0.5, f.a[0] = 0.0;
             f.b[1] = 0.0, f.a[1] = 0.0;
             f.b[2] = 1e-3, f.a[2] = -2.5;
         }},
        {"a third COEFF on line 7 after NTAPS 2", "# c\n\nNTAPS 2\n#\nCOEFF 1 2\n\n COEFF 3 4\nCOEFF 5 6\n", preset, 0,
         ok, "### readfilt: max taps reached. Ignoring line 7\n",
         [](IIRfilt &f) {
             f.ntaps = 2;
             f.b[0] = 1, f.a[0] = 2, f.b[1] = 3, f.a[1] = 4;
         }},
        {"COEFF before NTAPS in a cleared record", "COEFF 1 1\nCOEFF 2 2\nNTAPS 2\nCOEFF 3 3\n", cleared, 0, ok,
         "### readfilt: max taps reached. Ignoring line 0\n### readfilt: max taps reached. Ignoring line 1\n",
         [](IIRfilt &f) {
             f.ntaps = 2;
             f.b[0] = 3, f.a[0] = 3;
         }},
        {"the tap index is not reset by a later NTAPS", "NTAPS 1\nCOEFF 1 1\nNTAPS 2\nCOEFF 2 2\nCOEFF 3 3\n",
         preset, 0, ok, "### readfilt: max taps reached. Ignoring line 4\n",
         [](IIRfilt &f) {
             f.ntaps = 2;
             f.b[0] = 1, f.a[0] = 1, f.b[1] = 2, f.a[1] = 2;
         }},
        {"numbers read like atoi and atof", "FS 12abc\nGAIN 2.5e1x\nNTAPS +3.9\nCOEFF abc 0x10\nCOEFF -inf nan\n",
         preset, 0, ok, "",
         [](IIRfilt &f) {
             f.fs = 12, f.gain = 25.0, f.ntaps = 3;
             f.b[0] = 0.0, f.a[0] = 16.0;
             f.b[1] = -INFINITY, f.a[1] = std::numeric_limits<double>::quiet_NaN();
         }},
        {"gain 0 and 1e20 and -0 are accepted", "GAIN 0\nGAIN 1e20\nGAIN -0\n", preset, 0, ok, "",
         [](IIRfilt &f) { f.gain = -0.0; }},
        {"a NaN gain passes the check", "GAIN nan\n", preset, 0, ok, "", [nan](IIRfilt &f) { f.gain = nan; }},
        {"negative gain rejected and kept; reading stops", "GAIN -0.5\nNTAPS 2\n", preset, -1, "",
         "### readfilt: gain is a strange number (-0.5000000000)\n", [](IIRfilt &f) { f.gain = -0.5; }},
        {"gain above 1e20 rejected", "GAIN 1e21\n", preset, -1, "",
         "### readfilt: gain is a strange number (1000000000000000000000.0000000000)\n",
         [](IIRfilt &f) { f.gain = 1e21; }},
        {"sample rate 0 accepted, text gives 0", "FS 0\nFS abc\n", preset, 0, ok, "", [](IIRfilt &f) { f.fs = 0; }},
        {"negative sample rate rejected and kept", "FS -1\nNAME late\n", preset, -1, "",
         "### readfilt: sample rate is a strange number (-1)\n", [](IIRfilt &f) { f.fs = -1; }},
        {"sample rate beyond int saturates", "FS 99999999999\n", preset, 0, ok, "",
         [](IIRfilt &f) { f.fs = std::numeric_limits<int>::max(); }},
        {"sample rate below int saturates and is rejected", "FS -99999999999\n", preset, -1, "",
         "### readfilt: sample rate is a strange number (-2147483648)\n",
         [](IIRfilt &f) { f.fs = std::numeric_limits<int>::min(); }},
        {"tap count 0 rejected and kept", "NTAPS 0\n", preset, -1, "",
         "### readfilt: number of taps is out of bounds (1->20)\n", [](IIRfilt &f) { f.ntaps = 0; }},
        {"tap count 21 rejected and kept", "NTAPS 21\n", preset, -1, "",
         "### readfilt: number of taps is out of bounds (1->20)\n", [](IIRfilt &f) { f.ntaps = 21; }},
        {"tap count that would wrap to 1 is out of bounds", "NTAPS 4294967297\n", preset, -1, "",
         "### readfilt: number of taps is out of bounds (1->20)\n",
         [](IIRfilt &f) { f.ntaps = std::numeric_limits<int>::max(); }},
        {"NORM in upper case fails after the whole file", "NORM DC\nNTAPS 1\nCOEFF 2 1\n", preset, -1, "",
         "### readfilt: normalisation instruction (DC) not recognised.\n",
         [](IIRfilt &f) {
             f.ntaps = 1;
             f.b[0] = 2, f.a[0] = 1;
         }},
        {"NORM keeps five characters", "NORM dcgain\n", preset, -1, "",
         "### readfilt: normalisation instruction (dcgai) not recognised.\n", apply_none},
        {"NORM dc divides b by the DC gain, wherever it stands", "NORM dc\nNTAPS 2\nCOEFF 1 1\nCOEFF 1 0.5\n", preset,
         0, ok, "",
         [](IIRfilt &f) {
             f.ntaps = 2;
             f.b[0] = 1 / (2 / 1.5), f.b[1] = 1 / (2 / 1.5), f.a[0] = 1, f.a[1] = 0.5;
         }},
        {"NORM hf divides b by the Nyquist gain", "NTAPS 2\nCOEFF 1 1\nCOEFF 0.5 -0.5\nNORM hf\n", preset, 0, ok, "",
         [](IIRfilt &f) {
             f.ntaps = 2;
             f.b[0] = 1 / (0.5 / 1.5), f.b[1] = 0.5 / (0.5 / 1.5), f.a[0] = 1, f.a[1] = -0.5;
         }},
        {"the last NORM wins", "NORM xx\nNORM dc\nNTAPS 1\nCOEFF 4 2\n", preset, 0, ok, "",
         [](IIRfilt &f) {
             f.ntaps = 1;
             f.b[0] = 2, f.a[0] = 2;
         }},
        {"carriage returns stay on the last token", "NAME lp\r\nNTAPS 2\r\nCOEFF 0.5 0.25\r\nFS\r\nNORM dc\r\n",
         preset, -1, "*** readfilt: keyword not found (line 3).\n",
         "### readfilt: normalisation instruction (dc\r) not recognised.\n",
         [](IIRfilt &f) {
             std::strcpy(f.name, "lp\r");
             f.ntaps = 2;
             f.b[0] = 0.5, f.a[0] = 0.25;
         }},
        {"last line without a newline", "NTAPS 3", preset, 0, ok, "", [](IIRfilt &f) { f.ntaps = 3; }},
        {"a line longer than the buffer is read as two lines",
         "#" + std::string(498, ' ') + "COEFF 7 8\nbogus\n", preset, 0, "*** readfilt: keyword not found (line 2).\n" + ok,
         "", [](IIRfilt &f) { f.b[0] = 7, f.a[0] = 8; }},
        {"a line of 499 characters leaves its newline as a line of its own",
         "#" + std::string(498, '-') + "\nbogus\n", preset, 0, "*** readfilt: keyword not found (line 2).\n" + ok, "",
         apply_none},
        {"a NUL byte ends the line's text", std::string("NTAPS 2\0 junk\nNAME x\n", 21), preset, 0, ok, "",
         [](IIRfilt &f) {
             f.ntaps = 2;
             std::strcpy(f.name, "x");
         }},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.what);
        write(c.content);
        IIRfilt f = c.start();
        IIRfilt want = f;
        c.expect_change(want);
        const Output o = read(f);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.out, reading() + c.out);
        EXPECT_EQ(o.err, c.err);
        // Compare field by field first for a readable failure, then every byte.
        EXPECT_STREQ(f.name, want.name);
        EXPECT_EQ(f.ntaps, want.ntaps);
        EXPECT_EQ(f.fs, want.fs);
        EXPECT_TRUE(same_bits_d(f.gain, want.gain)) << f.gain << " vs " << want.gain;
        EXPECT_EQ(first_difference(f.b, want.b, IIR_MAX_TAPS), -1);
        EXPECT_EQ(first_difference(f.a, want.a, IIR_MAX_TAPS), -1);
        // What follows the name's terminator is not part of the name.
        std::memset(f.name, 0, sizeof f.name);
        std::memset(want.name, 0, sizeof want.name);
        EXPECT_TRUE(same_record(f, want));
    }
}

TEST_F(DescriptionFile, ReaderCannotOpen)
{
    path_ = dir_ + "/missing/filter.txt";
    IIRfilt f = preset();
    const IIRfilt before = f;
    const Output o = read(f);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.out, reading());
    EXPECT_EQ(o.err, "### readfilt: error opening file.\n" + path_ + ": No such file or directory\n");
    EXPECT_TRUE(same_record(f, before));
}

// A FIFO, a device or a directory is refused like a path that cannot be opened (one of them
// would block in the open, never end, or read as an empty file); every regular file is read,
// whatever its size.
TEST_F(DescriptionFile, ReaderReadsRegularFilesOnly)
{
    for (const FilterFileKind &kind : kFilterFileKinds) {
        SCOPED_TRACE(kind.name);
        path_ = dir_ + "/" + kind.name;
        ASSERT_TRUE(kind.make(path_));
        IIRfilt f = preset();
        const IIRfilt before = f;
        const Output o = read(f);
        std::remove(path_.c_str());
        if (!kind.regular) {
            EXPECT_EQ(o.result, -1);
            EXPECT_EQ(o.out, reading());
            EXPECT_EQ(o.err, "### readfilt: error opening file.\n" + path_ + " " + kind.refusal + "\n");
            EXPECT_TRUE(same_record(f, before));
            continue;
        }
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.out, reading() + "*** done.\n");
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(f.ntaps, 2);
        EXPECT_EQ(f.b[0], 0.5);
        EXPECT_EQ(f.b[1], 0.5);
        EXPECT_EQ(f.a[0], 1.0);
        EXPECT_EQ(f.a[1], 0.0);
    }
}

// A caller's record whose ntaps exceeds the arrays: COEFF lines stop at the arrays' end and the
// normalisation stays within them, so the fields after the arrays are never written.
TEST_F(DescriptionFile, ReaderNeverWritesBeyondTheArrays)
{
    std::string content = "NORM dc\n";
    for (int j = 0; j < IIR_MAX_TAPS + 5; ++j)
        content += "COEFF " + std::to_string(j + 1) + " 0.5\n";
    write(content);
    IIRfilt f = preset();
    f.ntaps = 50;
    const IIRfilt before = f;
    const Output o = read(f);
    EXPECT_EQ(o.result, 0);
    std::string err;
    for (int line = IIR_MAX_TAPS + 1; line < IIR_MAX_TAPS + 6; ++line)
        err += "### readfilt: max taps reached. Ignoring line " + std::to_string(line) + "\n";
    EXPECT_EQ(o.err, err);
    EXPECT_EQ(f.ntaps, 50);
    EXPECT_EQ(f.a[0], 0.5);
    EXPECT_EQ(f.a[IIR_MAX_TAPS - 1], 0.5);
    const double g = (IIR_MAX_TAPS * (IIR_MAX_TAPS + 1) / 2) / (0.5 * IIR_MAX_TAPS);
    EXPECT_NEAR(f.b[0], 1 / g, 1e-15);
    EXPECT_TRUE(same_bits_d(f.dcgain, before.dcgain));
    EXPECT_TRUE(same_bits_d(f.hfgain, before.hfgain));
    EXPECT_TRUE(same_bits_d(f.gain, before.gain));
    EXPECT_EQ(std::memcmp(f.xhist, before.xhist, sizeof f.xhist), 0);
    EXPECT_EQ(std::memcmp(f.yhist, before.yhist, sizeof f.yhist), 0);
}

const char kRule[] = "#---------------------------------------------------------------\n";

std::string expected_file(const std::string &date, const std::string &body)
{
    return std::string(kRule) + "# Written by dumpIIRfiltToFile() \n# \n# \n# " + date + kRule + body + "\n\n" + kRule;
}

std::string ctime_text(std::time_t t) { return std::ctime(&t); }

TEST_F(DescriptionFile, WriterBytes)
{
    IIRfilt f = preset();
    std::strcpy(f.name, "bcp100.00-800");
    f.ntaps = 4;
    f.gain = 1.0 / 3.0;
    f.fs = 800;
    const double b[] = {1, -2, 0.5, 0.1};
    const double a[] = {1e-5, 1e25, -0.0, 123456789.125};
    std::copy(b, b + 4, f.b);
    std::copy(a, a + 4, f.a);
    write("old contents that must go away\n");

    const std::time_t t0 = std::time(nullptr);
    const Output o = captured([&] { return dumpIIRfiltToFile(path_.c_str(), f); });
    const std::time_t t1 = std::time(nullptr);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, "*** dumpFIRfiltToFile: dumping " + path_ + "\n");
    EXPECT_EQ(o.err, "");
    const std::string body = "NAME \t\tbcp100.00-800\n"
                             "NTAPS \t\t4\n"
                             "GAIN \t\t0.3333333333\n"
                             "FS \t\t800\n"
                             "COEFF \t00001 \t1.0000000000000000818e-05\n"
                             "COEFF \t-0002 \t1.0000000000000000906e+25\n"
                             "COEFF \t000.5 \t-0000\n"
                             "COEFF \t0.10000000000000000555 \t123456789.125\n";
    const std::string got = contents();
    EXPECT_TRUE(got == expected_file(ctime_text(t0), body) || got == expected_file(ctime_text(t1), body)) << got;
    EXPECT_EQ(std::string(kRule).size(), 65u);
}

TEST_F(DescriptionFile, WriterEdgeRecords)
{
    struct Case {
        const char *what;
        std::function<void(IIRfilt &)> set;
        std::string body;
    };
    const Case cases[] = {
        {"no taps", [](IIRfilt &f) { f.ntaps = 0; }, "NAME \t\tbefore\nNTAPS \t\t0\nGAIN \t\t0.7500000000\nFS \t\t1234\n"},
        {"empty name", [](IIRfilt &f) { f.name[0] = '\0', f.ntaps = 1; },
         "NAME \t\t\nNTAPS \t\t1\nGAIN \t\t0.7500000000\nFS \t\t1234\nCOEFF \t00010 \t-0010\n"},
        {"unterminated name stops at the field", [](IIRfilt &f) { std::memset(f.name, 'n', sizeof f.name), f.ntaps = 0; },
         "NAME \t\t" + std::string(52, 'n') + "\nNTAPS \t\t0\nGAIN \t\t0.7500000000\nFS \t\t1234\n"},
        {"infinities", [](IIRfilt &f) { f.ntaps = 1, f.b[0] = INFINITY, f.a[0] = -INFINITY; },
         "NAME \t\tbefore\nNTAPS \t\t1\nGAIN \t\t0.7500000000\nFS \t\t1234\nCOEFF \t  inf \t -inf\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        IIRfilt f = preset();
        c.set(f);
        const std::time_t t0 = std::time(nullptr);
        const Output o = captured([&] { return dumpIIRfiltToFile(path_.c_str(), f); });
        const std::time_t t1 = std::time(nullptr);
        EXPECT_EQ(o.result, 0);
        const std::string got = contents();
        EXPECT_TRUE(got == expected_file(ctime_text(t0), c.body) || got == expected_file(ctime_text(t1), c.body)) << got;
    }

    // More taps than the arrays hold: the count is written as held, the lines stop at the arrays.
    IIRfilt f = preset();
    f.ntaps = 50;
    captured([&] { return dumpIIRfiltToFile(path_.c_str(), f); });
    const std::string got = contents();
    EXPECT_NE(got.find("NTAPS \t\t50\n"), std::string::npos);
    size_t lines = 0;
    for (size_t p = 0; (p = got.find("\nCOEFF ", p)) != std::string::npos; ++p)
        ++lines;
    EXPECT_EQ(lines, static_cast<size_t>(IIR_MAX_TAPS));
}

TEST_F(DescriptionFile, WriterCannotOpen)
{
    path_ = dir_ + "/missing/out.txt";
    const Output o = captured([&] { return dumpIIRfiltToFile(path_.c_str(), preset()); });
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "### dumpIIRfiltToFile: error opening file " + path_ + "\n");
}

TEST_F(DescriptionFile, RoundTrip)
{
    std::mt19937_64 rng(42);
    std::vector<IIRfilt> records;
    for (int ntaps : {1, 2, 7, IIR_MAX_TAPS}) {
        IIRfilt f = random_filter(rng, ntaps, 0.123456789012345);
        std::strcpy(f.name, "random");
        f.fs = 44100;
        f.b[0] = 1e-300;
        f.a[ntaps - 1] = -std::numeric_limits<double>::denorm_min();
        records.push_back(f);
    }
    IIRfilt s;
    bilinear_complex_polezero(1234.5f, 0.7f, 2345.25f, 3.0f, 48000, &s);
    records.push_back(s);
    bilinear_real_pole(1000.0f, 8000, &s);
    records.push_back(s);
    IIRfilt blank = random_filter(rng, 3, 1.0);
    std::strcpy(blank.name, "two words");
    blank.fs = 0;
    records.push_back(blank);

    for (const IIRfilt &f : records) {
        SCOPED_TRACE(f.name);
        ASSERT_EQ(captured([&] { return dumpIIRfiltToFile(path_.c_str(), f); }).result, 0);
        IIRfilt back = cleared();
        const Output o = read(back);
        ASSERT_EQ(o.result, 0) << o.err;
        EXPECT_EQ(o.out, reading() + "*** done.\n");
        EXPECT_EQ(o.err, "");
        std::string name(f.name);
        name = name.substr(0, std::min(name.find_first_of(" \t"), size_t{19}));
        EXPECT_EQ(std::string(back.name), name);
        EXPECT_EQ(back.ntaps, f.ntaps);
        EXPECT_EQ(back.fs, f.fs);
        char gain[64];
        std::snprintf(gain, sizeof gain, "%.10f", f.gain);
        EXPECT_TRUE(same_bits_d(back.gain, std::strtod(gain, nullptr)));
        EXPECT_EQ(first_difference(back.b, f.b, static_cast<size_t>(f.ntaps)), -1);
        EXPECT_EQ(first_difference(back.a, f.a, static_cast<size_t>(f.ntaps)), -1);
    }

    IIRfilt none = preset();
    none.ntaps = 0;
    captured([&] { return dumpIIRfiltToFile(path_.c_str(), none); });
    IIRfilt back = cleared();
    const Output o = read(back);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.err, "### readfilt: number of taps is out of bounds (1->20)\n");

    IIRfilt unnamed = preset();
    unnamed.name[0] = '\0';
    captured([&] { return dumpIIRfiltToFile(path_.c_str(), unnamed); });
    IIRfilt keep = preset();
    std::strcpy(keep.name, "kept");
    ASSERT_EQ(read(keep).result, 0);
    EXPECT_STREQ(keep.name, "kept");
}

TEST_F(DescriptionFile, ConsoleDump)
{
    const std::string rule = std::string(80, '-') + "\n";
    IIRfilt f = preset();
    std::strcpy(f.name, "lp");
    f.ntaps = 2;
    f.fs = 800;
    f.gain = 1.0;
    f.b[0] = 1, f.a[0] = 0.1, f.b[1] = -2.5, f.a[1] = 1e-5;
    f.xhist[0] = 0.5, f.yhist[0] = -0.0, f.xhist[1] = 123456789.125, f.yhist[1] = 3;
    Output o = captured([&] { return dumpIIRfilt(f), 0; });
    EXPECT_EQ(o.out, rule +
                         "NAME: \t\tlp\n"
                         "FS: \t\t800\n"
                         "NTAPS: \t\t2\n"
                         "GAIN: \t\t1.0000000000\n"
                         "0:\t\t+1.00000000000000000000\t\t+0.10000000000000000555\n"
                         "1:\t\t-2.50000000000000000000\t\t+0.00001000000000000000\n"
                         "0:\t\t+0.50000000000000000000\t\t-0.00000000000000000000\n"
                         "1:\t\t+123456789.12500000000000000000\t\t+3.00000000000000000000\n" +
                         rule);
    EXPECT_EQ(o.err, "");

    f.ntaps = 0;
    o = captured([&] { return dumpIIRfilt(f), 0; });
    EXPECT_EQ(o.out, rule + "NAME: \t\tlp\nFS: \t\t800\nNTAPS: \t\t0\nGAIN: \t\t1.0000000000\n" + rule);

    f.ntaps = 50;
    o = captured([&] { return dumpIIRfilt(f), 0; });
    size_t lines = 0;
    for (char ch : o.out)
        lines += ch == '\n';
    EXPECT_EQ(lines, 2u + 4u + 2u * IIR_MAX_TAPS);
}

} // namespace
