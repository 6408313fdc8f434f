// libFuzzer target for the filter description file reader. The first input byte chooses the
// record's ntaps on entry (including values beyond the arrays); the rest is the file. The record
// sits at the very end of its heap block, so any write past it is caught by AddressSanitizer, and
// the fields the reader never sets are checked afterwards.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "vexa/iir_filter.h"

namespace {

char g_path[] = "/tmp/vexa-fuzz-readIIRfilt-XXXXXX";
int g_fd = -1;

void remove_file() { unlink(g_path); }

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_fd = mkstemp(g_path);
    if (g_fd < 0) {
        std::perror("mkstemp");
        std::abort();
    }
    std::atexit(remove_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int entry_ntaps = data[0] % 64 - 8; // -8 .. 55
    if (ftruncate(g_fd, 0) != 0 || pwrite(g_fd, data + 1, size - 1, 0) != static_cast<ssize_t>(size - 1))
        std::abort();

    auto *filt = static_cast<IIRfilt *>(std::malloc(sizeof(IIRfilt)));
    std::memset(filt, 0, sizeof *filt);
    filt->ntaps = entry_ntaps;
    filt->dcgain = 1.5;
    filt->hfgain = -2.5;
    for (int j = 0; j < IIR_MAX_TAPS; ++j) {
        filt->xhist[j] = j;
        filt->yhist[j] = -j;
    }
    const IIRfilt before = *filt;

    const int r = readIIRfilt(g_path, filt);
    check(r == 0 || r == -1, "result is 0 or -1");
    check(std::memchr(filt->name, '\0', sizeof filt->name) != nullptr, "name terminated");
    check(std::memcmp(&filt->dcgain, &before.dcgain, sizeof filt->dcgain) == 0, "dcgain untouched");
    check(std::memcmp(&filt->hfgain, &before.hfgain, sizeof filt->hfgain) == 0, "hfgain untouched");
    check(std::memcmp(filt->xhist, before.xhist, sizeof filt->xhist) == 0, "xhist untouched");
    check(std::memcmp(filt->yhist, before.yhist, sizeof filt->yhist) == 0, "yhist untouched");

    // Whatever was read must also go through the dumps, which take ntaps as held.
    dumpIIRfilt(*filt);
    std::free(filt);
    return 0;
}
