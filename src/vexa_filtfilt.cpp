// IIR filter block: filters input port 1 into output port 1 through the filter record in its
// state, once forward or forward and backward (zero phase), carrying the history across updates.
#include <cstdio>
#include <new>

#include "block_check.h"
#include "block_io.h"
#include "vexa/blocks.h"
#include "vexa/iir_filter.h"

namespace {

struct filtfilt_state {
    int zerophase; // 1: zero phase; anything else: forward only
    int nchan;
    unsigned nsamp; // samples per update on port 1
    IIRfilt filt;
    int order;
};

constexpr int kIntegerParameters = 4;
constexpr int kMaxOrder = IIR_MAX_TAPS - 1;

// Reports, in one line, the first parameter that would make the updates leave a buffer or read
// beyond the block's own parameters.
bool parameters_usable(const scicos_block *block)
{
    const vexa::block_check check{block, "filtfilt", "output left untouched"};
    if (!check.integer_parameters(kIntegerParameters, "(nchan, nsamp, order, zerophase)"))
        return false;
    const int nchan = block->ipar[0];
    const int nsamp = block->ipar[1];
    const int order = block->ipar[2];
    return check.in_range("nchan", nchan, 1) && check.in_range("nsamp", nsamp, 0) &&
           check.in_range("order", order, 0, kMaxOrder) &&
           check.real_parameters(2 * (order + 1), "order", order) && check.ports("nchan", nchan, nchan, nchan) &&
           check.input_holds(0, nsamp, "nsamp", nsamp) && check.output_holds(0, nsamp, "nsamp", nsamp);
}

int init(scicos_block *block)
{
    *block->work = nullptr;
    if (!parameters_usable(block))
        return 0;
    filtfilt_state *state = new (std::nothrow) filtfilt_state{}; // zeroed: the filter starts at rest
    if (!state) {
        std::printf("filtfilt: cannot allocate the filter state; output left untouched\n");
        return 0;
    }
    state->nchan = block->ipar[0];
    state->nsamp = static_cast<unsigned>(block->ipar[1]);
    state->order = block->ipar[2];
    state->zerophase = block->ipar[3];

    // The parameters are polynomials in ascending powers of z; the record wants coefficients of
    // z^0, z^-1, ... after dividing by z^order, hence the reversal.
    const int order = state->order;
    IIRfilt &filt = state->filt;
    filt.ntaps = order + 1;
    for (int i = 0; i <= order; ++i) {
        filt.b[order - i] = block->rpar[i];
        filt.a[order - i] = block->rpar[filt.ntaps + i];
    }
    filt.gain = 1.0;
    *block->work = state;
    return 0;
}

int inout(scicos_block *block)
{
    filtfilt_state *state = vexa::block_state<filtfilt_state>(block);
    if (!state)
        return 0;
    const double *in = vexa::input_port(block, 0);
    double *out = vexa::output_port(block, 0);
    if (state->order == 0)
        return 0;
    const int n = static_cast<int>(state->nsamp);
    if (state->zerophase == 1)
        mIIRfiltfilt(&state->filt, in, out, n); // on failure the port keeps its previous samples
    else
        mIIRfilter(&state->filt, in, out, n);
    return 0;
}

int end(scicos_block *block)
{
    delete vexa::block_state<filtfilt_state>(block);
    *block->work = nullptr;
    return 0;
}

} // namespace

extern "C" void rt_filtfilt(scicos_block *block, int flag)
{
    vexa::dispatch<init, inout, end>(block, flag);
}
