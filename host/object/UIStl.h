#pragma once

#include "IStl.h"
#include "KolHostExport.h"
#include "MBaseObject.h"

#include <functional>
#include <memory>

namespace Tavmir {

// The host's own UI mesh: a data object holding one mesh (never null; an empty mesh at first).
// Its bounding box is the mesh's extent, the empty box for an empty mesh.
class KOLHOST_EXPORT UIStl : public MBaseObject, public IStl {
    Q_OBJECT

public:
    UIStl();
    UIStl(const UIStl& other);
    ~UIStl() override;

    UIStl* Clone() const override;

    IStl* Duplicate(int flag) const override;
    void SetStl(std::unique_ptr<MStlBase> stl) override;
    MStlBase* GetStl() override;
    const MStlBase* GetStl() const override;
    std::intptr_t HasContent() const override;

    StlRepresentation GetStlRepresentation() const override;

protected:
    void _GetBoundingBox(BoundingBox3d& box) const override;

private:
    std::unique_ptr<MStlBase> stl;
};

// The extent of a mesh's triangles: the empty box for a mesh without any.
KOLHOST_EXPORT BoundingBox3d MeshExtent(const MStlBase& mesh);

// What the interface factory stores under the UI mesh key.
using UIStlCreator = std::function<std::unique_ptr<IStl>()>;

// The interface-factory key of the UI mesh.
KOLHOST_EXPORT std::vector<std::string> UIStlKey();
// Registers the host's UI mesh creator with the interface factory (replacing any other).
KOLHOST_EXPORT void RegisterUIStlCreator();

} // namespace Tavmir
