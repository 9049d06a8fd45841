#pragma once

#include <cstddef>

namespace KolTest {

// Counts the calls of the global operator new made on the current thread while it lives. The
// program that uses it replaces operator new (AllocationCounter.cpp); link that file into a
// program of its own.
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
