// The IIR filter dialog's reading of a filter description file (libvexa_iir_file.so, beside
// libvexa): the block's own reading (vexa::iir::read_filter_file), in silence, handed to Scilab's
// call() as numbers, so that the dialog accepts exactly the files the block accepts.
#include <cstring>

#include "iir_file_reader.h"

namespace {

// The verdict codes, as IIR_FILTER.sci reads them.
enum verdict : int {
    usable = 0,
    not_small_regular = 1, // text: what the path names instead
    cannot_open = 2,
    bad_ntaps = 3, // numbers[0]: the line
    bad_gain = 4,
    bad_sample_rate = 5,
    bad_norm = 6, // text: the normalisation
    no_ntaps = 7,
    no_coeff = 8,
    some_taps = 9, // numbers[1] of numbers[2] taps set
};

constexpr int kTextBytes = 64;

void put_text(int *text, const char *s)
{
    int k = 0;
    for (; s && s[k] && k < kTextBytes - 1; ++k)
        text[k] = static_cast<unsigned char>(s[k]);
    text[k] = 0;
}

int verdict_of(const vexa::iir::filter_file &file)
{
    using vexa::iir::refusal;
    if (!file.opened)
        return file.open.why ? not_small_regular : cannot_open;
    if (file.read != 0) {
        switch (file.reading.why) {
        case refusal::taps: return bad_ntaps;
        case refusal::gain: return bad_gain;
        case refusal::sample_rate: return bad_sample_rate;
        default: return bad_norm;
        }
    }
    if (file.filt.ntaps < 1)
        return no_ntaps;
    if (file.taps_set() == 0)
        return no_coeff;
    return file.usable() ? usable : some_taps;
}

} // namespace

// call("vexa_iir_file_read", path, 1, "c", "out", [1, 1], 2, "i", [1, 3], 3, "i",
//      [1, 2 * IIR_MAX_TAPS + 1], 4, "d", [1, 64], 5, "i"):
// verdict; numbers = [line of a refusal, taps set, ntaps]; coefficients = [b, a, gain] of the
// IIR_MAX_TAPS taps; text = the bytes of a text that goes with the verdict, 0-terminated.
extern "C" __attribute__((visibility("default"))) void vexa_iir_file_read(const char *path, int *verdict,
                                                                          int *numbers, double *coefficients,
                                                                          int *text)
{
    const vexa::iir::filter_file file = vexa::iir::read_filter_file(path, false);
    *verdict = verdict_of(file);
    numbers[0] = file.reading.line;
    numbers[1] = file.taps_set();
    numbers[2] = file.filt.ntaps;
    for (int j = 0; j < IIR_MAX_TAPS; ++j) {
        coefficients[j] = file.filt.b[j];
        coefficients[IIR_MAX_TAPS + j] = file.filt.a[j];
    }
    coefficients[2 * IIR_MAX_TAPS] = file.filt.gain;
    put_text(text, *verdict == not_small_regular ? file.open.why : *verdict == bad_norm ? file.reading.norm : "");
}
