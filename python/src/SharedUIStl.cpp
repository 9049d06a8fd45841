/*
 * Implements a UI mesh that lends out its mesh by reference count and copies it on write. Readers
 * get the held mesh or a share of it; the non-const access first detaches from outstanding shares.
 * The held pointer is set by every constructor and never becomes null, so the accessors use it
 * unchecked.
 */
#include "SharedUIStl.h"

#include <UIOsteotomy_AsFriend.h>

#include <stdexcept>

namespace Kol::Python {

SharedUIStl::SharedUIStl()
    : mesh(std::make_shared<MStlBase>()) {}

// Copies the mesh itself, not the share, so a change to either object leaves the other alone.
SharedUIStl::SharedUIStl(const SharedUIStl& other)
    : ISAXReference()
    , Jask::NotificationCenter::ISubject()
    , Orba::IObject(other)
    , Orba::IHandleOwner()
    , Tavmir::DataPolymorphism::IHasStlRepresentation()
    , Tavmir::UIStl(other)
    , mesh(std::make_shared<MStlBase>(*other.mesh, nullptr)) {}

SharedUIStl::~SharedUIStl() = default;

Tavmir::UIStlCreator SharedUIStl::Creator() {
    return [] { return std::unique_ptr<Tavmir::IStl>(std::make_unique<SharedUIStl>()); };
}

SharedUIStl* SharedUIStl::Clone() const {
    return new SharedUIStl(*this);
}

Tavmir::IStl* SharedUIStl::Duplicate(int) const {
    return new SharedUIStl(*this);
}

void SharedUIStl::SetStl(std::unique_ptr<MStlBase> stl) {
    if (!stl) {
        throw std::invalid_argument("SharedUIStl::SetStl: a UI mesh always holds a mesh");
    }
    // Existing shares keep the former mesh alive; without any, it is destroyed here.
    mesh = std::move(stl);
}

MStlBase* SharedUIStl::GetStl() {
    // Whoever holds a share relies on the mesh staying as it is.
    if (mesh.use_count() > 1) {
        // With a count of 1 the mesh is handed out as it is. The copy is complete before it is
        // assigned, so a failed copy changes nothing.
        mesh = std::make_shared<MStlBase>(*mesh, nullptr);
    }
    return mesh.get();
}

const MStlBase* SharedUIStl::GetStl() const {
    return mesh.get();
}

std::intptr_t SharedUIStl::HasContent() const {
    return mesh->hybrid->GetTriangleCount() > 0 ? 1 : 0;
}

SharedUIStl::StlRepresentation SharedUIStl::GetStlRepresentation() const {
    return {mesh.get(), &GetCoordinateSystem()};
}

void SharedUIStl::_GetBoundingBox(BoundingBox3d& box) const {
    box = Tavmir::MeshExtent(*mesh);
}

std::shared_ptr<const MStlBase> CommittedMesh(const DataModel::UIOsteotomy& osteotomy) {
    const Tavmir::IStl& uiStl = DataModel::UIOsteotomy::AsFriend::GetUIStl(osteotomy);
    if (const auto* shared = dynamic_cast<const SharedUIStl*>(&uiStl)) {
        return shared->Share();
    }
    // Another kind of UI mesh has no share to give, so the caller gets an independent copy.
    return std::make_shared<MStlBase>(*uiStl.GetStl(), nullptr);
}

} // namespace Kol::Python
