#pragma once

#include "IHasStlRepresentation.h"
#include "KolHostExport.h"
#include "MStlBase.h"
#include "ObjectInterfaces.h"

#include <cstdint>
#include <memory>

namespace Tavmir {

// The UI mesh: a display object that holds one triangle mesh and that the viewers draw.
class KOLHOST_EXPORT IStl : public virtual DataPolymorphism::IHasStlRepresentation,
                            public virtual Orba::IObject {
public:
    ~IStl() override;

    // A new, independent UI mesh with a deep copy of the mesh and the display state; the caller
    // owns it. flag 0 copies everything.
    virtual IStl* Duplicate(int flag) const = 0;
    // Takes ownership of the mesh and shows it from then on; a null mesh is refused.
    virtual void SetStl(std::unique_ptr<MStlBase> stl) = 0;
    // The held mesh, never null.
    virtual MStlBase* GetStl() = 0;
    virtual const MStlBase* GetStl() const = 0;
    // Non-zero when the mesh has at least one triangle.
    virtual std::intptr_t HasContent() const = 0;
};

} // namespace Tavmir
