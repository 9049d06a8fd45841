/*
 * Copies an osteotomy's committed and pending state into a detached record and puts such a record
 * back later. The mesh passes through the compact form: capturing encodes it from the UI mesh, and
 * applying decodes it into the mesh that the osteotomy already has. Applying consumes the record,
 * so a snapshot can be applied once.
 */
#include "UIOsteotomy_AsFriend.h"

#include "Library/LogStatement.h"

namespace Kol::DataModel {

struct UIOsteotomySnapshot::_Data {
    std::wstring type;
    HandlerMap handlerCoordinates;
    std::unique_ptr<MStlBase> mesh;
    double thickness = 0.0;
    PendingHandler pendingHandler;
    std::optional<double> pendingThickness;
};

// A fresh snapshot has a record but no mesh, a moved-from one has no record at all; ApplySnapshot
// refuses both.
UIOsteotomySnapshot::UIOsteotomySnapshot()
    : data(std::make_unique<_Data>()) {}
UIOsteotomySnapshot::~UIOsteotomySnapshot() = default;
UIOsteotomySnapshot::UIOsteotomySnapshot(UIOsteotomySnapshot&& other) noexcept = default;

UIOsteotomySnapshot& UIOsteotomySnapshot::operator=(UIOsteotomySnapshot&& other) noexcept {
    if (this != &other) {
        // The old record is released at the end of this block, when data already holds the new
        // one. Without the self check, a self-move would end with data null and the record lost.
        std::unique_ptr<_Data> previous = std::exchange(data, std::move(other.data));
    }
    return *this;
}

UIOsteotomySnapshot UIOsteotomy::AsFriend::MakeSnapshot(const UIOsteotomy& osteotomy) {
    UIOsteotomySnapshot snapshot;
    UIOsteotomySnapshot::_Data& record = *snapshot.data;
    record.type = osteotomy.type;
    record.handlerCoordinates = osteotomy.handlerCoordinates;
    record.thickness = osteotomy.thickness;
    // Encoded from the osteotomy's own soup: a copy of the soup would only be encoded and dropped.
    record.mesh = std::make_unique<MStlBase>();
    *record.mesh->hybrid = osteotomy.uiStl->GetStl()->hybrid->CompactCopy(nullptr);
    record.pendingHandler = osteotomy.pendingHandler;
    record.pendingThickness = osteotomy.pendingThickness;
    return snapshot;
}

void UIOsteotomy::AsFriend::ApplySnapshot(UIOsteotomy& osteotomy, UIOsteotomySnapshot&& snapshot) {
    UIOsteotomySnapshot::_Data* record = snapshot.data.get();
    if (record == nullptr || !record->mesh) {
        KOL_CONTRACT_VIOLATION("UIOsteotomy::AsFriend::ApplySnapshot: Trying to apply empty snapshot.");
    }
    if (record->type != osteotomy.type) {
        KOL_CONTRACT_VIOLATION(
            "UIOsteotomy::AsFriend::ApplySnapshot: Trying to apply inconsistent snapshot.");
    }
    // Decoded into the osteotomy's own mesh, whose soup the decoding reuses where it has room: the
    // mesh it had would only be released.
    osteotomy.uiStl->GetStl()->hybrid->AssignStandard(*record->mesh->hybrid, nullptr);
    // Marks the snapshot as spent: a second ApplySnapshot with it stops at the mesh check above.
    record->mesh.reset();
    const std::optional<double> pendingThickness = record->pendingThickness;
    PendingHandler pendingHandler;
    if (record->pendingHandler) {
        pendingHandler.emplace(std::move(record->pendingHandler->first), record->pendingHandler->second);
    }
    const double thickness = record->thickness;
    // The null mesh makes _ReInitUnsafe keep the mesh just decoded. An empty pending value in the
    // snapshot also clears an edit pending on the osteotomy.
    osteotomy._ReInitUnsafe(std::move(record->handlerCoordinates), nullptr, thickness,
                            std::move(pendingHandler), pendingThickness);
}

const PendingHandler& UIOsteotomy::AsFriend::GetPendingHandler(const UIOsteotomy& osteotomy) {
    return osteotomy.pendingHandler;
}

const std::optional<double>& UIOsteotomy::AsFriend::GetPendingThickness(const UIOsteotomy& osteotomy) {
    return osteotomy.pendingThickness;
}

const Tavmir::IStl& UIOsteotomy::AsFriend::GetUIStl(const UIOsteotomy& osteotomy) {
    return *osteotomy.uiStl;
}

// AsFriend has no data members, so there is nothing to assign.
UIOsteotomy::AsFriend& UIOsteotomy::AsFriend::operator=(const AsFriend&) {
    return *this;
}

UIOsteotomy::AsFriend& UIOsteotomy::AsFriend::operator=(AsFriend&&) {
    return *this;
}

} // namespace Kol::DataModel
