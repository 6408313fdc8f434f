// The filter description file reader (see iir_file_reader.h).
#include "iir_file_reader.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console.h"

namespace vexa::iir {
namespace {

constexpr int kLineBuffer = 500; // longer lines are read, and counted, as several lines
constexpr const char *kSeparators = " \t\n";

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

// What a path names that is not a regular file.
const char *not_regular(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "is a FIFO";
    if (S_ISDIR(mode))
        return "is a directory";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "is a device";
    if (S_ISSOCK(mode))
        return "is a socket";
    return "is not a regular file";
}

class File {
public:
    explicit File(std::FILE *fp) : fp_(fp) {}
    ~File() { std::fclose(fp_); }
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    std::FILE *get() const { return fp_; }

private:
    std::FILE *fp_;
};

} // namespace

description_file open_description_file(const char *path, long long max_bytes)
{
    description_file file;
    // O_NONBLOCK lets a FIFO without a writer open at once; O_NOCTTY keeps a terminal from
    // becoming the process's controlling terminal before it is refused.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        file.error = errno;
        // A socket cannot be opened at all (ENXIO): name it rather than the system's text.
        struct stat st;
        if (file.error == ENXIO && ::stat(path, &st) == 0 && S_ISSOCK(st.st_mode))
            file.why = not_regular(st.st_mode);
        return file;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        file.error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        file.why = not_regular(st.st_mode);
    } else if (max_bytes >= 0 && st.st_size > max_bytes) {
        file.why = kFilterFileTooLarge;
    } else {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || !(file.fp = ::fdopen(fd, "r")))
            file.error = errno;
    }
    if (!file.fp)
        ::close(fd);
    return file;
}

void announce_reading(const char *path) { vexa::say("*** readIIRfilt: reading %s\n", path); }

int read_description(std::FILE *fp, IIRfilt *filt, description_reading *reading, bool notes)
{
    const File file(fp);
    description_reading local;
    description_reading &r = reading ? *reading : local;
    r = description_reading{};
    int tap = 0;
    int line_number = 0;
    char norm[6] = "";
    char line[kLineBuffer];
    // Records why the file is refused and where, and says so when asked to.
    const auto refuse = [&](refusal why, const char *note, auto value) {
        r.why = why;
        r.line = line_number;
        if (notes)
            vexa::warn(note, value);
        return -1;
    };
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
                if (filt->gain < 0 || filt->gain > 1e20)
                    return refuse(refusal::gain, "### readfilt: gain is a strange number (%2.10f)\n",
                                  filt->gain);
            }
        } else if (!std::strcmp(keyword, "FS")) {
            if (value) {
                filt->fs = read_int(value);
                if (filt->fs < 0)
                    return refuse(refusal::sample_rate, "### readfilt: sample rate is a strange number (%d)\n",
                                  filt->fs);
            }
        } else if (!std::strcmp(keyword, "NTAPS")) {
            if (value) {
                filt->ntaps = read_int(value);
                if (filt->ntaps < 1 || filt->ntaps > IIR_MAX_TAPS)
                    return refuse(refusal::taps, "### readfilt: number of taps is out of bounds (1->%d)\n",
                                  IIR_MAX_TAPS);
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
                r.taps_set = tap;
            } else if (notes) {
                vexa::warn("### readfilt: max taps reached. Ignoring line %d\n", line_number);
            }
        } else if (notes) {
            vexa::say("*** readfilt: keyword not found (line %d).\n", line_number);
        }
    }

    if (norm[0] != '\0') {
        const int count = taps_in_arrays(filt->ntaps);
        if (!std::strcmp(norm, "dc")) {
            iirnormalise(filt->b, count, iirdcgain(filt->b, filt->a, count));
        } else if (!std::strcmp(norm, "hf")) {
            iirnormalise(filt->b, count, iirhfgain(filt->b, filt->a, count));
        } else {
            std::memcpy(r.norm, norm, sizeof r.norm);
            return refuse(refusal::norm, "### readfilt: normalisation instruction (%s) not recognised.\n", norm);
        }
    }
    if (notes)
        vexa::say_line("*** done.");
    return 0;
}

filter_file read_filter_file(const char *path, bool notes)
{
    filter_file file;
    file.open = open_description_file(path, kFilterFileLimit);
    if (!file.open.fp)
        return file;
    file.filt.gain = 1.0;
    if (notes)
        announce_reading(path);
    file.opened = true;
    file.read = read_description(file.open.fp, &file.filt, &file.reading, notes);
    file.open.fp = nullptr; // closed by the reader
    return file;
}

} // namespace vexa::iir
