// The filter description file (reader and writer) and the console dump.
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "console.h"
#include "iir_file_reader.h"
#include "vexa/iir_filter.h"

namespace {

constexpr const char *kRule = "#---------------------------------------------------------------\n";

using vexa::iir::taps_in_arrays;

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
    vexa::iir::announce_reading(path);
    // Any regular file, whatever its size, is read as it always was; a FIFO, a device or a
    // directory is refused like a file that cannot be opened, since reading one could block in
    // the open, never end, or read as an empty file.
    const vexa::iir::description_file file = vexa::iir::open_description_file(path, vexa::iir::kAnySize);
    if (!file.fp) {
        vexa::warn_text("### readfilt: error opening file.\n");
        if (file.why) {
            vexa::warn("%s %s\n", path, file.why);
        } else {
            errno = file.error;
            vexa::report_errno(path);
        }
        return -1;
    }
    return vexa::iir::read_description(file.fp, filt);
}

int dumpIIRfiltToFile(const char *path, IIRfilt filt)
{
    File file(path, "w+");
    std::FILE *fp = file.get();
    if (!fp) {
        vexa::warn("### dumpIIRfiltToFile: error opening file %s\n", path);
        return -1;
    }
    vexa::say("*** dumpFIRfiltToFile: dumping %s\n", path);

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
    vexa::say("NAME: \t\t%.*s\n", kNameField, filt.name);
    vexa::say("FS: \t\t%d\n", filt.fs);
    vexa::say("NTAPS: \t\t%d\n", filt.ntaps);
    vexa::say("GAIN: \t\t%2.10f\n", filt.gain);
    const int taps = taps_in_arrays(filt.ntaps);
    for (int i = 0; i < taps; ++i)
        vexa::say("%d:\t\t%+05.20f\t\t%+05.20f\n", i, filt.b[i], filt.a[i]);
    for (int i = 0; i < taps; ++i)
        vexa::say("%d:\t\t%+05.20f\t\t%+05.20f\n", i, filt.xhist[i], filt.yhist[i]);
    std::fputs(rule, stdout);
}

} // extern "C"
