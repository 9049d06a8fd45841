#include "Handle.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Orba {

IHandle::~IHandle() = default;
IHandleOwner::~IHandleOwner() = default;

namespace {

// Handles pinned by this thread, once per pin: a destructor running on a thread that holds pins of
// its own object must not wait for them.
thread_local std::vector<const IHandle*> pinnedHere;

} // namespace

class HandleOwner::Handle final : public IHandle {
public:
    std::intptr_t IsAlive() const override {
        return (state.load(std::memory_order_acquire) & Withdrawn) == 0;
    }

    bool Pin() const override {
        pinnedHere.push_back(this); // first: a pin that could not be recorded would never be waited out
        std::uint32_t current = state.load(std::memory_order_relaxed);
        do {
            if ((current & Withdrawn) != 0) {
                pinnedHere.pop_back();
                return false;
            }
        } while (!state.compare_exchange_weak(current, current + 1, std::memory_order_acquire,
                                              std::memory_order_relaxed));
        return true;
    }

    void Unpin() const override {
        const auto mine = std::find(pinnedHere.rbegin(), pinnedHere.rend(), this);
        if (mine != pinnedHere.rend()) {
            pinnedHere.erase(std::next(mine).base());
        }
        const std::uint32_t before = state.fetch_sub(1, std::memory_order_release);
        if ((before & Withdrawn) != 0) {
            // A destructor may be waiting for this pin; taking the mutex orders the wake-up after
            // its check.
            { const std::lock_guard<std::mutex> lock(mutex); }
            released.notify_all();
        }
    }

    void Withdraw() {
        state.fetch_or(Withdrawn, std::memory_order_acq_rel);
        const auto heldHere =
            static_cast<std::uint32_t>(std::count(pinnedHere.begin(), pinnedHere.end(), this));
        std::unique_lock<std::mutex> lock(mutex);
        released.wait(lock, [&] { return (state.load(std::memory_order_acquire) & ~Withdrawn) <= heldHere; });
    }

private:
    static constexpr std::uint32_t Withdrawn = 0x80000000u;
    // The withdrawn bit and the number of pins held.
    mutable std::atomic<std::uint32_t> state{0};
    mutable std::mutex mutex;
    mutable std::condition_variable released;
};

HandleOwner::HandleOwner()
    : handle(std::make_shared<Handle>()) {}

HandleOwner::HandleOwner(const HandleOwner&)
    : IHandleOwner()
    , handle(std::make_shared<Handle>()) {}

HandleOwner::~HandleOwner() {
    WithdrawHandle();
}

void HandleOwner::WithdrawHandle() noexcept {
    handle->Withdraw();
}

std::shared_ptr<const IHandle> HandleOwner::GetHandle() const {
    return handle;
}

} // namespace Orba
