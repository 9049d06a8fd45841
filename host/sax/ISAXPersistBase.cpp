/*
 * Gives persistence helpers their default behaviour and ties their lifetime to the object-id
 * registry: SetObjectId enters a helper, and the destructor takes it out so that no pointer to it
 * stays behind.
 */
#include "ISAXPersistBase.h"

#include "PersistHelper.h"
#include "SAXHelperResolver.h"

ISAXPersistBase::~ISAXPersistBase() {
    Tavmir::SAX::SAXHelperResolver::Unregister(this);
}
void ISAXPersistBase::SetDefaults() {}
bool ISAXPersistBase::HandleTag(const std::wstring&, MSAXReader&) {
    return false;
}
void ISAXPersistBase::HandleEndTag(const std::wstring&) {}
void ISAXPersistBase::ResolveReferences(MSAXReader&) {}
void ISAXPersistBase::InitAfterLoading() {}
bool ISAXPersistBase::Write(MSAXWriter&) const {
    return true;
}
void ISAXPersistBase::SetObjectId(unsigned int id, VorSAX::SaxIDType) {
    // The type is ignored. The call is virtual, so a helper that overrides the one-argument form
    // receives both.
    SetObjectId(id);
}
void ISAXPersistBase::SetObjectId(unsigned int id) {
    Tavmir::SAX::SAXHelperResolver::Register(id, this);
}

ISAXPersist::~ISAXPersist() = default;

ISAXPersistHelper::ISAXPersistHelper() = default;
ISAXPersistHelper::~ISAXPersistHelper() = default;
ISAXReference* ISAXPersistHelper::GetObjectReference() {
    return nullptr;
}

Tavmir::SAX::IPersistHelper::~IPersistHelper() = default;
