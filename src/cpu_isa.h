// The instruction sets the kernels are built for, and which of them this processor runs: the
// library runs on any x86-64 processor and takes the widest vectors that the processor and the
// operating system support.
#pragma once

namespace vexa::iir {

enum class Isa { sse2, avx2, avx512 };

// Whether the processor and the operating system support `isa`.
bool isa_supported(Isa isa);

// The widest instruction set supported, decided once.
Isa best_isa();

} // namespace vexa::iir
