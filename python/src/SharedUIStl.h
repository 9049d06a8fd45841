#pragma once

#include <MStlBase.h>
#include <UIStl.h>

#include <memory>

namespace Kol::Python {

// The package's UI mesh: the host's UI mesh, whose mesh is shared with whoever views it (the
// arrays of an osteotomy's committed mesh, a cut running without the interpreter lock). A new
// mesh given to it replaces its own share only, so a view keeps the mesh it was made of; a
// change through the non-const GetStl works on a copy of a mesh that is shared at the time. Copies
// (Duplicate, Clone) are deep.
class SharedUIStl : public Tavmir::UIStl {
public:
    SharedUIStl();
    SharedUIStl(const SharedUIStl& other);
    ~SharedUIStl() override;

    // What the interface factory stores under the UI mesh key.
    static Tavmir::UIStlCreator Creator();

    SharedUIStl* Clone() const override;
    Tavmir::IStl* Duplicate(int flag) const override;
    void SetStl(std::unique_ptr<MStlBase> stl) override;
    MStlBase* GetStl() override;
    const MStlBase* GetStl() const override;
    std::intptr_t HasContent() const override;
    StlRepresentation GetStlRepresentation() const override;

    // The held mesh, never null; it stays as it is for as long as the share is held.
    std::shared_ptr<const MStlBase> Share() const { return mesh; }

protected:
    void _GetBoundingBox(BoundingBox3d& box) const override;

private:
    std::shared_ptr<MStlBase> mesh;
};

} // namespace Kol::Python

namespace Kol::DataModel {
class UIOsteotomy;
}

namespace Kol::Python {

// The osteotomy's committed mesh, shared: its UI mesh's own where that is a SharedUIStl, else a copy.
std::shared_ptr<const MStlBase> CommittedMesh(const DataModel::UIOsteotomy& osteotomy);

} // namespace Kol::Python
