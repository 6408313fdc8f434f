// Makes the non-throwing forms of operator new fail on request, to reach the blocks' handling of
// an allocation failure at initialisation. The replacement lives in the test executable, so the
// library's own calls resolve to it.
#pragma once

namespace vexa::test {

// While alive, every new (std::nothrow) in the process returns a null pointer.
class FailingNothrowNew {
public:
    FailingNothrowNew();
    ~FailingNothrowNew();
    FailingNothrowNew(const FailingNothrowNew &) = delete;
    FailingNothrowNew &operator=(const FailingNothrowNew &) = delete;
};

} // namespace vexa::test
