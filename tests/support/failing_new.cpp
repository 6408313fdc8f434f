#include "failing_new.h"

#include <cstddef>
#include <new>

namespace {
bool fail_nothrow_new = false;
bool fail_nothrow_new_array = false;
}

namespace vexa::test {
FailingNothrowNew::FailingNothrowNew(Which which)
{
    fail_nothrow_new = which == kAll;
    fail_nothrow_new_array = true;
}
FailingNothrowNew::~FailingNothrowNew() { fail_nothrow_new = fail_nothrow_new_array = false; }
} // namespace vexa::test

// Forward to the throwing forms so that allocation and release stay paired with the ordinary
// operator delete (and with a sanitizer's bookkeeping).
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    if (fail_nothrow_new)
        return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    if (fail_nothrow_new_array)
        return nullptr;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}
