// IIR filter block: filters input port 1 into output port 1 through the filter record in its
// state, once forward or forward and backward (zero phase), carrying the history across updates.
//
// Optional integer parameters beyond the first four:
//   ipar[4]  channels: 0 filters port 1 only (as a block with four parameters), 1 filters every
//            input port c into output port c, c < nchan, each channel with its own history.
//   ipar[5]  length L in bytes of a filter description file's path; 0: the filter is the real
//            parameters'. With L > 0, ipar[6] .. ipar[5 + L] hold the path, one byte (1..255)
//            per integer, and the block has at least 6 + L integer parameters; the filter (taps,
//            coefficients, gain) is read from the file at initialisation, and `order` and the
//            real parameters are not used.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "block_check.h"
#include "block_io.h"
#include "console.h"
#include "iir_channels.h"
#include "iir_file_reader.h"
#include "vexa/blocks.h"
#include "vexa/iir_filter.h"

namespace {

struct filtfilt_state {
    int zerophase; // 1: zero phase; anything else: forward only
    int nchan;      // channels filtered: the block's nchan, or 1 for a block that filters port 1
    unsigned nsamp; // samples per update on each filtered port
    IIRfilt filt;
    // A block that filters port 1 alone leaves it untouched with a filter of one tap.
    bool untouched;
    // One record per channel, the port pointers of an update, and the zero-phase work vectors,
    // all taken at initialisation so that no update allocates.
    std::unique_ptr<IIRfilt[]> channels;
    std::unique_ptr<const double *[]> in;
    std::unique_ptr<double *[]> out;
    std::unique_ptr<double *[]> work;
    std::unique_ptr<double[]> work_space;
};

constexpr int kIntegerParameters = 4;
constexpr int kMaxOrder = IIR_MAX_TAPS - 1;
constexpr int kChannelsParameter = 4;
constexpr int kPathLengthParameter = 5;
constexpr int kMaxPathBytes = 4095;
constexpr vexa::ipar_string_layout kPathString{
    "path", kPathLengthParameter, kMaxPathBytes, INT_MAX,
    "(nchan, nsamp, order, zerophase, channels, path length, path bytes)"};
constexpr std::size_t kLineDoubles = 64 / sizeof(double);   // a cache line
constexpr std::size_t kPageDoubles = 4096 / sizeof(double); // a page

int path_length(const scicos_block *block)
{
    return block->nipar > kPathLengthParameter ? block->ipar[kPathLengthParameter] : 0;
}

// Reports, in one line, the first parameter that would make the updates leave a buffer or read
// beyond the block's own parameters.
bool parameters_usable(const scicos_block *block)
{
    const vexa::block_check check{block, "filtfilt", vexa::kOutputUntouched};
    if (!check.integer_parameters(kIntegerParameters, "(nchan, nsamp, order, zerophase)"))
        return false;
    const int nchan = block->ipar[0];
    const int nsamp = block->ipar[1];
    const int order = block->ipar[2];
    const bool from_file = path_length(block) != 0;
    if (!check.in_range("nchan", nchan, 1) || !check.in_range("nsamp", nsamp, 0))
        return false;
    if (!from_file && (!check.in_range("order", order, 0, kMaxOrder) ||
                       !check.real_parameters(2 * (order + 1), "order", order)))
        return false;
    if (!check.ports("nchan", nchan, nchan, nchan))
        return false;
    if (block->nipar <= kChannelsParameter)
        return check.input_holds(0, nsamp, "nsamp", nsamp) && check.output_holds(0, nsamp, "nsamp", nsamp);

    const int channels = block->ipar[kChannelsParameter];
    if (!check.in_range("channels", channels, 0, 1))
        return false;
    if (block->nipar > kPathLengthParameter && check.ipar_string(kPathString, nullptr) < 0)
        return false;
    const int filtered = channels == 1 ? nchan : 1;
    return check.inputs_hold(filtered, nsamp, "nsamp", nsamp) && check.outputs_hold(filtered, nsamp, "nsamp", nsamp);
}

// Fills `filt` from the description file as the library reads it for the block (see
// read_filter_file). A path that cannot be opened, that names anything but a regular file of at
// most 1 MiB, a file that the reader refuses, or one that leaves taps unset gives one line naming
// the file and the reason.
bool read_filter_file(const char *path, IIRfilt &filt)
{
    const vexa::iir::filter_file file = vexa::iir::read_filter_file(path, true);
    if (!file.opened && file.open.why) {
        vexa::refuse("filtfilt", vexa::kOutputUntouched, "filter file %s %s", path, file.open.why);
        return false;
    }
    if (!file.opened) {
        vexa::refuse("filtfilt", vexa::kOutputUntouched, "filter file %s cannot be read: %s", path,
                     std::strerror(file.open.error));
        return false;
    }
    if (file.read != 0) {
        vexa::refuse("filtfilt", vexa::kOutputUntouched,
                     "filter file %s is refused by the reader (its ### line above says why)", path);
        return false;
    }
    const int ntaps = file.filt.ntaps;
    const int set = file.taps_set();
    if (ntaps < 1 || set == 0) {
        vexa::refuse("filtfilt", vexa::kOutputUntouched, "filter file %s sets no taps (%s)", path,
                     ntaps < 1 ? "no NTAPS line" : "no COEFF line");
        return false;
    }
    if (set < ntaps) {
        vexa::refuse("filtfilt", vexa::kOutputUntouched, "filter file %s sets %d of its %d taps (NTAPS %d, %d COEFF lines)",
                     path, set, ntaps, ntaps, set);
        return false;
    }
    filt = file.filt;
    return true;
}

bool build_filter(const scicos_block *block, IIRfilt &filt)
{
    const int length = path_length(block);
    if (length > 0) {
        char path[kMaxPathBytes + 1];
        const vexa::block_check check{block, "filtfilt", vexa::kOutputUntouched};
        return check.ipar_string(kPathString, path) >= 0 && read_filter_file(path, filt); // checked: silent
    }
    // The parameters are polynomials in ascending powers of z; the record wants coefficients of
    // z^0, z^-1, ... after dividing by z^order, hence the reversal.
    const int order = block->ipar[2];
    filt.ntaps = order + 1;
    for (int i = 0; i <= order; ++i) {
        filt.b[order - i] = block->rpar[i];
        filt.a[order - i] = block->rpar[filt.ntaps + i];
    }
    filt.gain = 1.0;
    return true;
}

bool take_channels(filtfilt_state &state)
{
    const int nchan = state.nchan;
    state.channels.reset(new (std::nothrow) IIRfilt[nchan]);
    state.in.reset(new (std::nothrow) const double *[nchan]);
    state.out.reset(new (std::nothrow) double *[nchan]);
    if (!state.channels || !state.in || !state.out)
        return false;
    for (int c = 0; c < nchan; ++c)
        state.channels[c] = state.filt;
    // One channel keeps the two vectors per call of the single-channel zero-phase filtering.
    if (state.zerophase == 1 && nchan > 1) {
        // Each vector starts on a cache line, one line further into its page than the one
        // before: vectors at the same page offset would compete for the same cache sets on
        // every sample the channels read and write side by side.
        const std::size_t pitch = (state.nsamp + kPageDoubles - 1) / kPageDoubles * kPageDoubles + kLineDoubles;
        state.work.reset(new (std::nothrow) double *[nchan]);
        state.work_space.reset(new (std::nothrow) double[pitch * static_cast<std::size_t>(nchan) + kLineDoubles]);
        if (!state.work || !state.work_space)
            return false;
        double *first = state.work_space.get();
        first += (kLineDoubles - reinterpret_cast<std::uintptr_t>(first) / sizeof(double) % kLineDoubles) % kLineDoubles;
        for (int c = 0; c < nchan; ++c)
            state.work[c] = first + pitch * static_cast<std::size_t>(c);
    }
    return true;
}

int init(scicos_block *block)
{
    *block->work = nullptr;
    if (!parameters_usable(block))
        return 0;
    std::unique_ptr<filtfilt_state> state(new (std::nothrow) filtfilt_state{}); // zeroed: at rest
    if (!state) {
        vexa::refuse("filtfilt", vexa::kOutputUntouched, "cannot allocate the filter state");
        return 0;
    }
    // Every layout runs the one update path: a block with four parameters, or channels 0,
    // filters port 1 as a single channel.
    const bool every_channel = block->nipar > kChannelsParameter && block->ipar[kChannelsParameter] == 1;
    state->nchan = every_channel ? block->ipar[0] : 1;
    state->nsamp = static_cast<unsigned>(block->ipar[1]);
    state->zerophase = block->ipar[3];
    if (!build_filter(block, state->filt))
        return 0;
    state->untouched = !every_channel && state->filt.ntaps == 1;
    if (!take_channels(*state)) {
        vexa::refuse("filtfilt", vexa::kOutputUntouched, "cannot allocate the state of %d channels", state->nchan);
        return 0;
    }
    *block->work = state.release();
    return 0;
}

void filter_every_channel(scicos_block *block, filtfilt_state &state)
{
    const int n = static_cast<int>(state.nsamp);
    for (int c = 0; c < state.nchan; ++c) {
        state.in[c] = vexa::input_port(block, c);
        state.out[c] = vexa::output_port(block, c);
    }
    if (state.nchan == 1) {
        if (state.zerophase == 1)
            mIIRfiltfilt(&state.channels[0], state.in[0], state.out[0], n);
        else
            mIIRfilter(&state.channels[0], state.in[0], state.out[0], n);
    } else if (state.zerophase == 1) {
        vexa::iir::filtfilt_channels(state.channels.get(), state.nchan, state.in.get(), state.out.get(),
                                     state.work.get(), n);
    } else {
        vexa::iir::filter_channels(state.channels.get(), state.nchan, state.in.get(), state.out.get(), n);
    }
}

int inout(scicos_block *block)
{
    filtfilt_state *state = vexa::block_state<filtfilt_state>(block);
    if (state && !state->untouched)
        filter_every_channel(block, *state);
    return 0;
}

} // namespace

extern "C" void rt_filtfilt(scicos_block *block, int flag)
{
    vexa::dispatch<init, inout, vexa::free_state<filtfilt_state>>(block, flag);
}
