#pragma once

#include "KolHostExport.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Orba {

// A weak token of an object: it outlives the object and tells whether the object still exists.
class KOLHOST_EXPORT IHandle {
public:
    virtual ~IHandle();
    // Non-zero while the owner exists, zero once it has been destroyed. Safe from any thread.
    virtual std::intptr_t IsAlive() const = 0;
};

class KOLHOST_EXPORT IHandleOwner {
public:
    virtual ~IHandleOwner();
    virtual std::shared_ptr<const IHandle> GetHandle() const = 0;
};

// Owns one handle for its lifetime and marks it dead on destruction. A copy of an owner is a
// new object and gets a handle of its own.
class KOLHOST_EXPORT HandleOwner : public virtual IHandleOwner {
public:
    HandleOwner();
    HandleOwner(const HandleOwner&);
    HandleOwner& operator=(const HandleOwner&) = delete;
    ~HandleOwner() override;

    std::shared_ptr<const IHandle> GetHandle() const override;

private:
    class Handle;
    std::shared_ptr<Handle> handle;
};

} // namespace Orba
