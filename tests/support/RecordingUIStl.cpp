/*
 * Records the calls made to a UI mesh in a shared journal and then forwards them to the
 * Tavmir::UIStl base, so the mesh still behaves like the host's. Meshes made by one creator, and
 * their duplicates, write to the same journal and are told apart by serial. Calls qualified with
 * Tavmir::UIStl bypass the overrides, which keeps the recorder's own accesses out of the journal.
 * RecordingUIStlScope puts such a creator into the interface factory and finally registers the
 * host's again.
 */
#include "support/RecordingUIStl.h"

#include <InterfaceFactory.h>

#include "support/Meshes.h"

#include <stdexcept>
#include <utility>

namespace KolTest {

std::ostream& operator<<(std::ostream& out, UIStlCall::Kind kind) {
    switch (kind) {
    case UIStlCall::Kind::GetStl:
        return out << "GetStl";
    case UIStlCall::Kind::SetMColor:
        return out << "SetMColor";
    case UIStlCall::Kind::SetSliceVisible:
        return out << "SetSliceVisible";
    case UIStlCall::Kind::SetVisible:
        return out << "SetVisible";
    case UIStlCall::Kind::SetCoordinateSystem:
        return out << "SetCoordinateSystem";
    case UIStlCall::Kind::SetLabel:
        return out << "SetLabel";
    case UIStlCall::Kind::SetStl:
        return out << "SetStl";
    case UIStlCall::Kind::Duplicate:
        return out << "Duplicate";
    }
    // Reached only for a value outside the enumeration.
    return out << "?";
}

std::vector<UIStlCall> UIStlJournal::CallsTo(int uiStl) const {
    std::vector<UIStlCall> result;
    for (const UIStlCall& call : calls) {
        if (call.uiStl == uiStl) {
            result.push_back(call);
        }
    }
    return result;
}

std::vector<UIStlCall::Kind> UIStlJournal::KindsOf(int uiStl) const {
    std::vector<UIStlCall::Kind> result;
    for (const UIStlCall& call : CallsTo(uiStl)) {
        result.push_back(call.kind);
    }
    return result;
}

std::vector<UIStlCall::Kind> UIStlJournal::Kinds() const {
    std::vector<UIStlCall::Kind> result;
    for (const UIStlCall& call : calls) {
        result.push_back(call.kind);
    }
    return result;
}

// The serial is the count before this mesh, so the first mesh of a journal is 0. It is read
// through this->journal because the parameter has already been moved from.
RecordingUIStl::RecordingUIStl(std::shared_ptr<UIStlJournal> journal)
    : journal(std::move(journal))
    , serial(this->journal->created++) {
    std::unique_ptr<MStlBase> mesh = MakeTetrahedron();
    mesh->hybrid->SwitchToCompact(nullptr);
    // The qualified call stores the starting mesh without a journal entry, so a new UI mesh begins
    // with no calls.
    Tavmir::UIStl::SetStl(std::move(mesh));
    ++this->journal->alive;
}

// Virtual bases are initialised by the most derived class, so they are named here and start in
// their default state; UIStl's own part is copied. The copy shares the journal but takes a new
// serial.
RecordingUIStl::RecordingUIStl(const RecordingUIStl& other)
    : ISAXReference()
    , Jask::NotificationCenter::ISubject()
    , Orba::IObject()
    , Orba::IHandleOwner()
    , Tavmir::DataPolymorphism::IHasStlRepresentation()
    , Tavmir::UIStl(other)
    , journal(other.journal)
    , serial(journal->created++) {
    ++journal->alive;
}

RecordingUIStl::~RecordingUIStl() {
    --journal->alive;
}

// The creator holds a share of the journal, which therefore lives as long as the creator or a mesh
// made by it.
Tavmir::UIStlCreator RecordingUIStl::CreatorFor(std::shared_ptr<UIStlJournal> journal) {
    return [journal = std::move(journal)] {
        return std::unique_ptr<IStl>(std::make_unique<RecordingUIStl>(journal));
    };
}

// Returns the stored entry so that the caller can add its arguments. The reference holds only
// until the next call is recorded, since the vector may then move its entries.
UIStlCall& RecordingUIStl::Record(UIStlCall::Kind kind) const {
    UIStlCall call;
    call.uiStl = serial;
    call.kind = kind;
    call.meshCompact = Tavmir::UIStl::GetStl()->hybrid->IsCompact();
    journal->calls.push_back(call);
    return journal->calls.back();
}

// The hook runs first, so when it throws, the call is neither recorded nor passed on to the base.
UIStlCall& RecordingUIStl::RecordDisplayCall(UIStlCall::Kind kind) const {
    if (journal->beforeDisplayCall) {
        journal->beforeDisplayCall(kind);
    }
    return Record(kind);
}

Tavmir::IStl* RecordingUIStl::Duplicate(int) const {
    // Recorded before the refusal, so a failed attempt shows in the journal too.
    Record(UIStlCall::Kind::Duplicate);
    if (journal->failDuplicate) {
        throw std::runtime_error("RecordingUIStl: duplicate refused");
    }
    return new RecordingUIStl(*this);
}

void RecordingUIStl::SetStl(std::unique_ptr<MStlBase> stl) {
    // The address is noted before ownership moves on, and serves for identity checks only, as the
    // entry does not keep the mesh alive. The entry's meshCompact describes the mesh being
    // replaced.
    Record(UIStlCall::Kind::SetStl).mesh = stl.get();
    Tavmir::UIStl::SetStl(std::move(stl));
}

MStlBase* RecordingUIStl::GetStl() {
    Record(UIStlCall::Kind::GetStl);
    return Tavmir::UIStl::GetStl();
}

void RecordingUIStl::SetMColor(VorSDK::Common::Color color, ESetAlphaPolicy policy) {
    // The entry is completed before the base call, which could record further calls and invalidate
    // the reference.
    UIStlCall& call = RecordDisplayCall(UIStlCall::Kind::SetMColor);
    call.color = color;
    call.alphaPolicy = policy;
    Tavmir::UIStl::SetMColor(color, policy);
}

void RecordingUIStl::SetVisible(bool visible, ViewSelector views) {
    UIStlCall& call = RecordDisplayCall(UIStlCall::Kind::SetVisible);
    call.flag = visible;
    call.views = views;
    Tavmir::UIStl::SetVisible(visible, views);
}

void RecordingUIStl::SetCoordinateSystem(const MCoordinateSystem& system) {
    RecordDisplayCall(UIStlCall::Kind::SetCoordinateSystem).system = system;
    Tavmir::UIStl::SetCoordinateSystem(system);
}

std::intptr_t RecordingUIStl::HasContent() const {
    // Queries are only counted and add no entry to calls.
    ++journal->hasContentCalls;
    // The optional itself is tested, so a content of 0 is also given as the answer.
    return journal->content ? *journal->content : Tavmir::UIStl::HasContent();
}

bool RecordingUIStl::SetSliceVisibleWithoutNotification(bool visible) {
    RecordDisplayCall(UIStlCall::Kind::SetSliceVisible).flag = visible;
    return Tavmir::UIStl::SetSliceVisibleWithoutNotification(visible);
}

bool RecordingUIStl::_SetLabelWithoutNotification(const std::wstring& text) {
    // A label change does not run beforeDisplayCall, and its entry does not keep the text.
    Record(UIStlCall::Kind::SetLabel);
    return Tavmir::UIStl::_SetLabelWithoutNotification(text);
}

void RegisterUIStlCreator(Tavmir::UIStlCreator creator) {
    Tavmir::InterfaceFactory::Instance().Register(Tavmir::UIStlKey(), std::move(creator));
}

void UnregisterUIStlCreator() {
    Tavmir::InterfaceFactory::Instance().Unregister(Tavmir::UIStlKey());
}

RecordingUIStlScope::RecordingUIStlScope() {
    RegisterUIStlCreator(RecordingUIStl::CreatorFor(journal));
}

RecordingUIStlScope::~RecordingUIStlScope() {
    // The Tavmir function without arguments restores the host's creator; the one in this namespace
    // takes the creator to install.
    Tavmir::RegisterUIStlCreator();
}

} // namespace KolTest
