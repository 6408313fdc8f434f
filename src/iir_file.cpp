// The filter description file (reader and writer) and the console dump.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "vexa/iir_filter.h"

namespace {

constexpr int kLineBuffer = 500; // longer lines are read, and counted, as several lines
constexpr const char *kSeparators = " \t\n";
constexpr const char *kRule = "#---------------------------------------------------------------\n";

// Taps that exist in the arrays, whatever ntaps claims.
int taps_in_arrays(int ntaps) { return ntaps < IIR_MAX_TAPS ? ntaps : IIR_MAX_TAPS; }

// atoi's reading (optional sign, decimal digits, 0 when there are none), but a value beyond int
// saturates instead of wrapping, so that "4294967297" taps is out of bounds rather than 1.
int read_int(const char *token)
{
    const long v = std::strtol(token, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

double read_double(const char *token) { return std::strtod(token, nullptr); }

class File {
public:
    File(const char *path, const char *mode) : fp_(std::fopen(path, mode)) {}
    ~File()
    {
        if (fp_)
            std::fclose(fp_);
    }
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    std::FILE *get() const { return fp_; }

private:
    std::FILE *fp_;
};

// The name field is meant to hold a terminated text; a record without a terminator is still
// never read past its field.
constexpr int kNameField = static_cast<int>(sizeof(IIRfilt::name));

} // namespace

extern "C" {

int readIIRfilt(const char *path, IIRfilt *filt)
{
    std::printf("*** readIIRfilt: reading %s\n", path);
    File file(path, "r");
    if (!file.get()) {
        const int err = errno;
        std::fputs("### readfilt: error opening file.\n", stderr);
        errno = err;
        std::perror(path);
        return -1;
    }

    int tap = 0;
    int line_number = 0;
    char norm[6] = "";
    char line[kLineBuffer];
    for (; std::fgets(line, sizeof line, file.get()); ++line_number) {
        if (std::strlen(line) <= 1)
            continue;
        char *save = nullptr;
        const char *keyword = strtok_r(line, kSeparators, &save);
        if (!keyword || keyword[0] == '#')
            continue;
        const char *value = strtok_r(nullptr, kSeparators, &save);

        if (!std::strcmp(keyword, "NAME")) {
            if (value) {
                std::strncpy(filt->name, value, 19);
                filt->name[19] = '\0';
            }
        } else if (!std::strcmp(keyword, "GAIN")) {
            if (value) {
                filt->gain = read_double(value);
                // NaN fails neither comparison and is kept.
                if (filt->gain < 0 || filt->gain > 1e20) {
                    std::fprintf(stderr, "### readfilt: gain is a strange number (%2.10f)\n", filt->gain);
                    return -1;
                }
            }
        } else if (!std::strcmp(keyword, "FS")) {
            if (value) {
                filt->fs = read_int(value);
                if (filt->fs < 0) {
                    std::fprintf(stderr, "### readfilt: sample rate is a strange number (%d)\n", filt->fs);
                    return -1;
                }
            }
        } else if (!std::strcmp(keyword, "NTAPS")) {
            if (value) {
                filt->ntaps = read_int(value);
                if (filt->ntaps < 1 || filt->ntaps > IIR_MAX_TAPS) {
                    std::fprintf(stderr, "### readfilt: number of taps is out of bounds (1->%d)\n", IIR_MAX_TAPS);
                    return -1;
                }
            }
        } else if (!std::strcmp(keyword, "NORM")) {
            if (value) {
                std::strncpy(norm, value, 5);
                norm[5] = '\0';
            }
        } else if (!std::strcmp(keyword, "COEFF")) {
            // Measured against the ntaps in force, and never beyond the arrays even when the
            // caller's record came in with a larger ntaps.
            if (tap < filt->ntaps && tap < IIR_MAX_TAPS) {
                const char *second = value ? strtok_r(nullptr, kSeparators, &save) : nullptr;
                filt->b[tap] = value ? read_double(value) : 0.0;
                filt->a[tap] = second ? read_double(second) : 0.0;
                ++tap;
            } else {
                std::fprintf(stderr, "### readfilt: max taps reached. Ignoring line %d\n", line_number);
            }
        } else {
            std::printf("*** readfilt: keyword not found (line %d).\n", line_number);
        }
    }

    if (norm[0] != '\0') {
        const int count = taps_in_arrays(filt->ntaps);
        if (!std::strcmp(norm, "dc")) {
            iirnormalise(filt->b, count, iirdcgain(filt->b, filt->a, count));
        } else if (!std::strcmp(norm, "hf")) {
            iirnormalise(filt->b, count, iirhfgain(filt->b, filt->a, count));
        } else {
            std::fprintf(stderr, "### readfilt: normalisation instruction (%s) not recognised.\n", norm);
            return -1;
        }
    }
    std::puts("*** done.");
    return 0;
}

int dumpIIRfiltToFile(const char *path, IIRfilt filt)
{
    File file(path, "w+");
    std::FILE *fp = file.get();
    if (!fp) {
        std::fprintf(stderr, "### dumpIIRfiltToFile: error opening file %s\n", path);
        return -1;
    }
    std::printf("*** dumpFIRfiltToFile: dumping %s\n", path);

    const std::time_t now = std::time(nullptr);
    const char *date = std::ctime(&now);
    std::fputs(kRule, fp);
    std::fputs("# Written by dumpIIRfiltToFile() \n", fp);
    std::fputs("# \n", fp);
    std::fputs("# \n", fp);
    std::fprintf(fp, "# %s", date ? date : "\n");
    std::fputs(kRule, fp);
    std::fprintf(fp, "NAME \t\t%.*s\n", kNameField, filt.name);
    std::fprintf(fp, "NTAPS \t\t%d\n", filt.ntaps);
    std::fprintf(fp, "GAIN \t\t%2.10f\n", filt.gain);
    std::fprintf(fp, "FS \t\t%d\n", filt.fs);
    for (int i = 0; i < taps_in_arrays(filt.ntaps); ++i)
        std::fprintf(fp, "COEFF \t%05.20g \t%05.20g\n", filt.b[i], filt.a[i]);
    std::fputs("\n", fp);
    std::fputs("\n", fp);
    std::fputs(kRule, fp);
    return 0;
}

void dumpIIRfilt(IIRfilt filt)
{
    static const char rule[] = "--------------------------------------------------------------------------------\n";
    std::fputs(rule, stdout);
    std::printf("NAME: \t\t%.*s\n", kNameField, filt.name);
    std::printf("FS: \t\t%d\n", filt.fs);
    std::printf("NTAPS: \t\t%d\n", filt.ntaps);
    std::printf("GAIN: \t\t%2.10f\n", filt.gain);
    const int taps = taps_in_arrays(filt.ntaps);
    for (int i = 0; i < taps; ++i)
        std::printf("%d:\t\t%+05.20f\t\t%+05.20f\n", i, filt.b[i], filt.a[i]);
    for (int i = 0; i < taps; ++i)
        std::printf("%d:\t\t%+05.20f\t\t%+05.20f\n", i, filt.xhist[i], filt.yhist[i]);
    std::fputs(rule, stdout);
}

} // extern "C"
