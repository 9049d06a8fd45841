#pragma once

#include "ISAXPersistBase.h"
#include "ISAXReference.h"
#include "KolHostExport.h"
#include "SAXHelperResolver.h"

#include <memory>
#include <optional>
#include <string>

namespace Tavmir::SAX {

// Binding of a helper to the data object it reads or writes.
class KOLHOST_EXPORT IPersistHelper {
public:
    IPersistHelper() = default;
    IPersistHelper(const IPersistHelper&) = delete;
    IPersistHelper& operator=(const IPersistHelper&) = delete;
    virtual ~IPersistHelper();

    // Binds an existing object (null, or a reference that is not of the helper's type, unbinds).
    virtual void SetObject(ISAXReference* reference) = 0;
    virtual void SetString(const std::wstring& text) = 0;
    // The bound object, created first when there is none. The caller takes it over.
    virtual ISAXReference* GetOrCreateObject() = 0;
    virtual bool GetFlag() = 0;
};

// The binding operations for a helper of data objects of type T over the helper base Base<T>.
template <class T, template <class> class Base> class PersistHelper : public IPersistHelper, public Base<T> {
public:
    using ObjectType = T;

    void SetObject(ISAXReference* reference) override { this->object = dynamic_cast<T*>(reference); }
    void SetString(const std::wstring& text) override { storedText = text; }
    ISAXReference* GetOrCreateObject() override {
        if (!this->object) {
            this->object = CreateObject().release();
        }
        return this->object;
    }
    bool GetFlag() override { return flag; }
    ISAXReference* GetObjectReference() override { return GetOrCreateObject(); }

    // Takes over the object of the helper already registered under the id (deleting an object of
    // its own), then registers itself under the id.
    void SetObjectId(unsigned int id) override {
        if (ISAXPersistBase* registered = SAXHelperResolver::GetRegisteredHelper(id)) {
            if (registered != this) {
                delete this->object;
                this->object = nullptr;
                if (auto* other = dynamic_cast<ISAXPersistHelper*>(registered)) {
                    this->object = dynamic_cast<T*>(other->GetObjectReference());
                }
            }
        }
        SAXHelperResolver::Register(id, this);
    }
    using Base<T>::SetObjectId;

    virtual std::unique_ptr<T> CreateObject() = 0;

protected:
    std::optional<std::wstring> storedText;
    bool flag = false;
};

} // namespace Tavmir::SAX
