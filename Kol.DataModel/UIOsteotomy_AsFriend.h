#pragma once

#include "KolDataModelExport.h"
#include "UIOsteotomy.h"

#include <memory>

namespace Kol::DataModel {

// A full, independent copy of an osteotomy's state, pending edits and mesh included, for host
// code to put back later with UIOsteotomy::AsFriend::ApplySnapshot. Move-only; the mesh copy is
// held in the compact storage form.
class KOL_DATAMODEL_EXPORT UIOsteotomySnapshot {
public:
    UIOsteotomySnapshot();
    ~UIOsteotomySnapshot();
    UIOsteotomySnapshot(UIOsteotomySnapshot&& other) noexcept;
    UIOsteotomySnapshot& operator=(UIOsteotomySnapshot&& other) noexcept;
    UIOsteotomySnapshot(const UIOsteotomySnapshot&) = delete;
    UIOsteotomySnapshot& operator=(const UIOsteotomySnapshot&) = delete;

private:
    friend struct UIOsteotomy::AsFriend;
    struct _Data;
    std::unique_ptr<_Data> data;
};

// Privileged access to an osteotomy for host code: snapshots, pending edits and the UI mesh.
struct KOL_DATAMODEL_EXPORT UIOsteotomy::AsFriend {
    // Captures the complete state; the osteotomy is not changed and nothing is announced.
    static UIOsteotomySnapshot MakeSnapshot(const UIOsteotomy& osteotomy);
    // Replaces the osteotomy's whole state by the snapshot's, without announcing it. A snapshot of
    // another type (compared exactly) or one that holds no state to apply (blank, spent or
    // moved-from) is a contract violation (std::logic_error); both sides are then unchanged.
    static void ApplySnapshot(UIOsteotomy& osteotomy, UIOsteotomySnapshot&& snapshot);

    static const PendingHandler& GetPendingHandler(const UIOsteotomy& osteotomy);
    static const std::optional<double>& GetPendingThickness(const UIOsteotomy& osteotomy);
    static const Tavmir::IStl& GetUIStl(const UIOsteotomy& osteotomy);

    AsFriend& operator=(const AsFriend&);
    AsFriend& operator=(AsFriend&&);
};

} // namespace Kol::DataModel
