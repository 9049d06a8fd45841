#pragma once

#include "KolHostExport.h"

class BaseObject;
class MSAXWriter;

namespace Tavmir::SAX {

// Writes the base-object part of a data object into the element open in the writer: the elements
// "Label", "Color", "Visibility" (visible views and slice visibility) and "CoordinateSystem",
// each when its option bit is set.
class KOLHOST_EXPORT ObjectWriter {
public:
    enum Option : int { Label = 1, Color = 2, Visibility = 4, CoordinateSystem = 8, All = 15 };

    ObjectWriter(const BaseObject& object, int options);
    // Always succeeds; writer exceptions pass through.
    bool Write(MSAXWriter& writer) const;

private:
    const BaseObject& object;
    int options;
};

} // namespace Tavmir::SAX
