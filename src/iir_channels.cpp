// Choice of the multi-channel kernels at run time: the library runs on any x86-64 processor and
// takes the widest vectors the processor and the operating system support.
#include "iir_channels.h"

namespace vexa::iir {

namespace {

using Pass = void (*)(IIRfilt *, int, const double *const *, double *const *, int, bool);

Pass pass_of(Isa isa)
{
    switch (isa) {
    case Isa::avx512: return lanes_avx512::pass;
    case Isa::avx2: return lanes_avx2::pass;
    case Isa::sse2: break;
    }
    return lanes_sse2::pass;
}

} // namespace

bool isa_supported(Isa isa)
{
    __builtin_cpu_init();
    switch (isa) {
    case Isa::avx512: return __builtin_cpu_supports("avx512f");
    case Isa::avx2: return __builtin_cpu_supports("avx2");
    case Isa::sse2: return true;
    }
    return false;
}

Isa best_isa()
{
    static const Isa best = isa_supported(Isa::avx512) ? Isa::avx512
                            : isa_supported(Isa::avx2) ? Isa::avx2
                                                       : Isa::sse2;
    return best;
}

void filter_channels(IIRfilt *filt, int nchan, const double *const *in, double *const *out, int n, Isa isa)
{
    if (nchan > 0)
        pass_of(isa)(filt, nchan, in, out, n, false);
}

void filtfilt_channels(IIRfilt *filt, int nchan, const double *const *in, double *const *out,
                       double *const *work, int n, Isa isa)
{
    if (nchan <= 0)
        return;
    const Pass pass = pass_of(isa);
    pass(filt, nchan, in, work, n, false);
    // Reading the forward result from its end and writing the output from its end is the
    // reversal, reversed filtering and reversal again of the two-vector form.
    pass(filt, nchan, work, out, n, true);
}

} // namespace vexa::iir
