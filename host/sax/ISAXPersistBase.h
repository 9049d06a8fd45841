#pragma once

#include "ISAXReference.h"
#include "KolHostExport.h"

#include <string>

class MSAXReader;
class MSAXWriter;

namespace VorSAX {
// What an object id names.
enum class SaxIDType : int { Object = 0, Reference = 1 };
} // namespace VorSAX

// A persistence helper: reads one element of the project file (HandleTag for starts, HandleEndTag
// for ends) and writes it. Every operation has a default that does nothing, declines or succeeds.
class KOLHOST_EXPORT ISAXPersistBase {
public:
    ISAXPersistBase() = default;
    ISAXPersistBase(const ISAXPersistBase&) = delete;
    ISAXPersistBase& operator=(const ISAXPersistBase&) = delete;
    // Leaves the object-id registry.
    virtual ~ISAXPersistBase();

    virtual void SetDefaults();
    // True when the helper took the element. The default declines.
    virtual bool HandleTag(const std::wstring& tag, MSAXReader& reader);
    virtual void HandleEndTag(const std::wstring& tag);
    virtual void ResolveReferences(MSAXReader& reader);
    virtual void InitAfterLoading();
    // The default writes nothing and succeeds.
    virtual bool Write(MSAXWriter& writer) const;
    // The default passes on to SetObjectId(id).
    virtual void SetObjectId(unsigned int id, VorSAX::SaxIDType type);
    // The default registers the helper under the id.
    virtual void SetObjectId(unsigned int id);
};

class KOLHOST_EXPORT ISAXPersist : public ISAXPersistBase, public virtual ISAXReference {
public:
    ~ISAXPersist() override;
};

// A helper that works on one data object.
class KOLHOST_EXPORT ISAXPersistHelper : public ISAXPersist {
public:
    ISAXPersistHelper();
    ~ISAXPersistHelper() override;
    // The default has no object.
    virtual ISAXReference* GetObjectReference();
};
