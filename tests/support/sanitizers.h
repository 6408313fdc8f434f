// VEXA_ASAN is defined when AddressSanitizer instruments this build (GCC says so by a macro,
// clang by a feature test).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VEXA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXA_ASAN 1
#endif
#endif
