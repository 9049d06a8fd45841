#pragma once

#include <cstddef>

// Hooks into the global operator new of a program that links AllocationHooks.cpp (which replaces
// every form of operator new and delete): counts of live allocations and bytes, a per-thread
// count of calls, and an injected failure of the n-th allocation. Link it into programs of their
// own only, since it changes the allocator of the whole program.
namespace KolTest {

struct AllocationHooks {
    // Allocations made and not yet freed, by every thread.
    static long LiveAllocations();
    // Heap bytes held by those allocations, as the allocator hands them out.
    static std::size_t LiveBytes();
    // The most LiveBytes has been since the last ResetPeak (or the start).
    static std::size_t PeakBytes();
    static void ResetPeak();
    // From now on, the n-th allocation (n >= 1) throws std::bad_alloc; 0 or less never fails.
    static void FailNth(long n);
};

// Counts the calls of the global operator new made on the current thread while it lives.
class AllocationCounter {
public:
    AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;
    ~AllocationCounter();

    std::size_t Count() const;

private:
    std::size_t start;
    bool wasCounting;
};

} // namespace KolTest
