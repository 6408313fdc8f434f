// Code between VEXA_TARGET_PUSH("isa") and VEXA_TARGET_POP is compiled for that instruction set,
// whatever the flags of the rest of the library. GCC takes a target pragma; clang ignores it and
// takes the target attribute instead, applied to every function of the region (lambdas and
// template instantiations included), so always-inline helpers and intrinsics inline there.
#pragma once

#define VEXA_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define VEXA_TARGET_PUSH(isa) VEXA_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define VEXA_TARGET_POP VEXA_PRAGMA(clang attribute pop)
#else
#define VEXA_TARGET_PUSH(isa) VEXA_PRAGMA(GCC push_options) VEXA_PRAGMA(GCC target(isa))
#define VEXA_TARGET_POP VEXA_PRAGMA(GCC pop_options)
#endif

// VEXA_CONCAT(lanes_, VEXA_ISA): the namespace of one instruction set's kernels, named from the
// macro its source defines.
#define VEXA_CONCAT_TOKENS(a, b) a##b
#define VEXA_CONCAT(a, b) VEXA_CONCAT_TOKENS(a, b)
