/*
 * Implements a data object that owns one mesh and lends out raw pointers to it. The constructors
 * create the mesh and SetStl refuses null, so the other methods dereference it unchecked. The
 * factory registration hands out new objects through the IStl interface, under a key made from
 * that type.
 */
#include "UIStl.h"

#include "InterfaceFactory.h"

#include <stdexcept>
#include <typeinfo>

Tavmir::DataPolymorphism::IHasStlRepresentation::~IHasStlRepresentation() = default;

namespace Tavmir {

IStl::~IStl() = default;

UIStl::UIStl()
    : stl(std::make_unique<MStlBase>()) {}

UIStl::UIStl(const UIStl& other)
    : ISAXReference()
    , Jask::NotificationCenter::ISubject()
    // Copied rather than value-initialised: it holds no state, and GCC's ThreadSanitizer build
    // reports value-initialising a base that has virtual bases of its own as a write past the object.
    , Orba::IObject(other)
    , Orba::IHandleOwner()
    , Tavmir::DataPolymorphism::IHasStlRepresentation()
    , MBaseObject(other)
    , IStl()
    , stl(std::make_unique<MStlBase>(*other.stl, nullptr)) {}

UIStl::~UIStl() = default;

UIStl* UIStl::Clone() const {
    return new UIStl(*this);
}

IStl* UIStl::Duplicate(int) const {
    return new UIStl(*this);
}

void UIStl::SetStl(std::unique_ptr<MStlBase> mesh) {
    if (!mesh) {
        throw std::invalid_argument("UIStl::SetStl: a UI mesh always holds a mesh");
    }
    // Destroys the previous mesh, so pointers got earlier from GetStl or GetStlRepresentation end
    // here.
    stl = std::move(mesh);
}

MStlBase* UIStl::GetStl() {
    return stl.get();
}

const MStlBase* UIStl::GetStl() const {
    return stl.get();
}

std::intptr_t UIStl::HasContent() const {
    return stl->hybrid->GetTriangleCount() > 0 ? 1 : 0;
}

UIStl::StlRepresentation UIStl::GetStlRepresentation() const {
    return {stl.get(), &GetCoordinateSystem()};
}

void UIStl::_GetBoundingBox(BoundingBox3d& box) const {
    box = MeshExtent(*stl);
}

BoundingBox3d MeshExtent(const MStlBase& mesh) {
    BoundingBox3d box;
    const MStlHybrid::Soup read(*mesh.hybrid);
    const std::vector<float>& soup = read.Data();
    for (std::size_t i = 0; i < soup.size(); ++i) {
        // The axes take turns in the soup: the value at index 7 goes to axis 1.
        const std::size_t axis = i % 3;
        const double value = soup[i];
        if (value < box.min[axis]) {
            box.min[axis] = value;
        }
        // Not an else: the first value on an axis has to set both bounds of a box that starts
        // empty.
        if (value > box.max[axis]) {
            box.max[axis] = value;
        }
    }
    return box;
}

std::vector<std::string> UIStlKey() {
    // The text of name() is up to the compiler, so the key holds within one build and is not one
    // to store.
    return {typeid(IStl).name()};
}

void RegisterUIStlCreator() {
    InterfaceFactory::Instance().Register(
        UIStlKey(), UIStlCreator([] { return std::unique_ptr<IStl>(std::make_unique<UIStl>()); }));
}

} // namespace Tavmir
