#pragma once

#include "KolHostExport.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Orba {

// A weak token of an object: it outlives the object and tells whether the object still exists.
// All its operations are safe from any thread.
class KOLHOST_EXPORT IHandle {
public:
    virtual ~IHandle();
    // Non-zero while the owner exists, zero once its destruction has begun.
    virtual std::intptr_t IsAlive() const = 0;
    // Keeps the owner whole until the matching Unpin: true while it is alive, false (and nothing
    // to undo) once its destruction has begun. A destructor on another thread waits for the pin
    // to go before it destroys anything; pins nest and several threads may hold them.
    virtual bool Pin() const = 0;
    virtual void Unpin() const = 0;
};

class KOLHOST_EXPORT IHandleOwner {
public:
    virtual ~IHandleOwner();
    virtual std::shared_ptr<const IHandle> GetHandle() const = 0;
};

// Owns one handle for its lifetime. A copy of an owner is a new object and gets a handle of its own.
//
// The handle is withdrawn (marked dead, then pins held by other threads are waited for) by
// WithdrawHandle, which the most-derived destructor calls first, before any part of the object is
// destroyed; ~HandleOwner withdraws it too, for classes that do not, but by then the derived parts
// are gone. Pins held by the destroying thread itself are not waited for: the holder finds the
// handle dead when it next asks. So a pin holder must not wait for the thread that destroys the owner.
class KOLHOST_EXPORT HandleOwner : public virtual IHandleOwner {
public:
    HandleOwner();
    HandleOwner(const HandleOwner&);
    HandleOwner& operator=(const HandleOwner&) = delete;
    ~HandleOwner() override;

    std::shared_ptr<const IHandle> GetHandle() const override;

protected:
    void WithdrawHandle() noexcept;

private:
    class Handle;
    std::shared_ptr<Handle> handle;
};

} // namespace Orba
