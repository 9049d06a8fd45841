#include "Handle.h"

namespace Orba {

IHandle::~IHandle() = default;
IHandleOwner::~IHandleOwner() = default;

class HandleOwner::Handle final : public IHandle {
public:
    std::intptr_t IsAlive() const override { return alive.load(std::memory_order_acquire) ? 1 : 0; }
    void Kill() { alive.store(false, std::memory_order_release); }

private:
    std::atomic<bool> alive{true};
};

HandleOwner::HandleOwner()
    : handle(std::make_shared<Handle>()) {}

HandleOwner::HandleOwner(const HandleOwner&)
    : IHandleOwner()
    , handle(std::make_shared<Handle>()) {}

HandleOwner::~HandleOwner() {
    handle->Kill();
}

std::shared_ptr<const IHandle> HandleOwner::GetHandle() const {
    return handle;
}

} // namespace Orba
