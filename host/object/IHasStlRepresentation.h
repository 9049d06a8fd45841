#pragma once

#include "KolHostExport.h"
#include "MCoordinateSystem.h"

class MStlBase;

namespace Tavmir::DataPolymorphism {

// An object that can present a triangle mesh to the viewers.
class KOLHOST_EXPORT IHasStlRepresentation {
public:
    // The mesh to present (may be null: nothing to draw) and the frame it is expressed in.
    // Owns neither.
    struct StlRepresentation {
        const MStlBase* stl = nullptr;
        const MCoordinateSystem* coordinateSystem = nullptr;
    };

    virtual ~IHasStlRepresentation();
    virtual StlRepresentation GetStlRepresentation() const = 0;
};

} // namespace Tavmir::DataPolymorphism
