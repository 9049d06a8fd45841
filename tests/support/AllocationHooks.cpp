/*
 * Replaces the global operator new and delete to keep program-wide totals of live allocations,
 * live bytes and their peak, to count calls per thread and to make one chosen allocation fail.
 * Each new passes CountAndMaybeFail before it asks for memory and Track after it; each delete goes
 * through Release, which takes back what Track added. The totals are atomics shared by the
 * threads, while the calls are thread-local and counted only while an AllocationCounter lives.
 */
#include "support/AllocationHooks.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> allocationsLeft{0}; // 0: never fail
// Constant-initialised like the other atomics, so allocations made by static constructors before
// main are already counted correctly.
std::atomic<long> liveAllocations{0};
std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};
thread_local bool counting = false;
thread_local std::size_t callsOnThread = 0;

void* Track(void* memory) {
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    liveAllocations.fetch_add(1, std::memory_order_relaxed);
    // The usable size can exceed the requested one. Release measures in the same way, so the bytes
    // added and subtracted for a block agree.
    const std::size_t size = malloc_usable_size(memory);
    const std::size_t live = liveBytes.fetch_add(size, std::memory_order_relaxed) + size;
    std::size_t peak = peakBytes.load(std::memory_order_relaxed);
    // Raises the peak without a lock. A failed exchange reloads peak, and the loop ends once this
    // thread has stored its value or another has stored one at least as high.
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
    return memory;
}

void CountAndMaybeFail() {
    if (counting) {
        ++callsOnThread;
    }
    // With FailNth(3) the counter goes 3, 2, 1, and the third call sees 1, throws and leaves 0, so
    // later calls succeed. fetch_sub gives the value 1 to one thread only, so a single allocation
    // fails even when several threads race here.
    if (allocationsLeft.load(std::memory_order_relaxed) > 0 && allocationsLeft.fetch_sub(1) == 1) {
        throw std::bad_alloc();
    }
}

void* Allocate(std::size_t size) {
    // Comes before malloc, so an injected failure has no memory to give back and leaves the live
    // totals untouched, though the call itself is counted.
    CountAndMaybeFail();
    return Track(std::malloc(size == 0 ? 1 : size));
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
    CountAndMaybeFail();
    const auto align = static_cast<std::size_t>(alignment);
    const std::size_t rounded = (size + align - 1) / align * align;
    return Track(std::aligned_alloc(align, rounded == 0 ? align : rounded));
}

void Release(void* memory) noexcept {
    if (memory != nullptr) {
        liveAllocations.fetch_sub(1, std::memory_order_relaxed);
        // The size must be read before free, after which the block may no longer be examined.
        liveBytes.fetch_sub(malloc_usable_size(memory), std::memory_order_relaxed);
        std::free(memory);
    }
}

} // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
// An injected failure reaches callers of this form as a null pointer.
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
    Release(memory);
}
void operator delete[](void* memory) noexcept {
    Release(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    Release(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    Release(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept {
    Release(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
    Release(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
    Release(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
    Release(memory);
}

namespace KolTest {

long AllocationHooks::LiveAllocations() {
    return liveAllocations.load();
}

std::size_t AllocationHooks::LiveBytes() {
    return liveBytes.load();
}

std::size_t AllocationHooks::PeakBytes() {
    return peakBytes.load();
}

void AllocationHooks::ResetPeak() {
    // The new peak starts at the bytes live now, not at 0, since those blocks are still held.
    peakBytes.store(liveBytes.load());
}

void AllocationHooks::FailNth(long n) {
    // Replaces a countdown still running; negative values are stored as 0, which means off.
    allocationsLeft.store(n > 0 ? n : 0);
}

AllocationCounter::AllocationCounter()
    : start(callsOnThread)
    , wasCounting(counting) {
    counting = true;
}

AllocationCounter::~AllocationCounter() {
    counting = wasCounting;
}

std::size_t AllocationCounter::Count() const {
    // A difference of two readings on one thread, so call it on the thread that made the counter.
    return callsOnThread - start;
}

} // namespace KolTest
