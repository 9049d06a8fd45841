/*
 * Replaces the global operator new and delete with versions on malloc, aligned_alloc and free, and
 * counts the calls of new on threads where a counter is alive. The forms of new end in Allocate or
 * AllocateAligned, which raise a per-thread total while counting is on. An AllocationCounter notes
 * that total when it starts and reports the difference, so the total is never reset and counters
 * can be nested.
 */
#include "tests/support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool counting = false;
thread_local std::size_t allocations = 0;

void* Allocate(std::size_t size) {
    if (counting) {
        ++allocations;
    }
    // malloc(0) may return null, which would look like a failure, while operator new has to give a
    // real pointer even for size 0.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
    if (counting) {
        ++allocations;
    }
    const auto align = static_cast<std::size_t>(alignment);
    // Rounds up to a multiple of the alignment, as aligned_alloc traditionally requires: 20 bytes
    // at alignment 16 become 35 / 16 * 16 = 32.
    const std::size_t rounded = (size + align - 1) / align * align;
    if (void* memory = std::aligned_alloc(align, rounded == 0 ? align : rounded)) {
        return memory;
    }
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
// The exception has to be caught here: leaving a noexcept function would end the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return AllocateAligned(size, alignment);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}

namespace KolTest {

AllocationCounter::AllocationCounter()
    : start(allocations)
    , wasCounting(counting) {
    counting = true;
}

AllocationCounter::~AllocationCounter() {
    // Restores the earlier state instead of switching off, so an outer counter goes on counting
    // after an inner one ends.
    counting = wasCounting;
}

std::size_t AllocationCounter::Count() const {
    return allocations - start;
}

} // namespace KolTest
