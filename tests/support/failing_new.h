// Makes the non-throwing forms of operator new fail on request, to reach the blocks' handling of
// an allocation failure at initialisation. The replacement lives in the test executable, so the
// library's own calls resolve to it.
#pragma once

namespace vexa::test {

// While alive, every new (std::nothrow) in the process returns a null pointer (or only the
// array forms, to reach what a block allocates after its state).
class FailingNothrowNew {
public:
    enum Which { kAll, kArraysOnly };
    explicit FailingNothrowNew(Which which = kAll);
    ~FailingNothrowNew();
    FailingNothrowNew(const FailingNothrowNew &) = delete;
    FailingNothrowNew &operator=(const FailingNothrowNew &) = delete;
};

} // namespace vexa::test
