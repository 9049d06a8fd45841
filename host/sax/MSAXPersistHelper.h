#pragma once

#include "ISAXPersistBase.h"

// Base of a helper bound to one data object of type T, which it does not own.
template <class T> class MSAXPersistHelper : public ISAXPersistHelper {
public:
    // The bound object, or null; never creates one.
    ISAXReference* GetObjectReference() override { return object; }

protected:
    T* object = nullptr;
};
