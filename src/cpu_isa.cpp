#include "cpu_isa.h"

namespace vexa::iir {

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

} // namespace vexa::iir
