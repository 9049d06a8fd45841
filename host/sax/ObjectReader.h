#pragma once

#include "KolHostExport.h"

#include <cstddef>
#include <string>

class BaseObject;
class MSAXReader;

namespace Tavmir::SAX {

// Reads the base-object part that ObjectWriter writes.
class KOLHOST_EXPORT ObjectReader {
public:
    // True when the element belongs to the base-object part; it is then applied to the object.
    // Malformed values throw MStreamTextIn::FormatError or std::runtime_error.
    static bool HandleTag(BaseObject& object, const std::wstring& tag, MSAXReader& reader);
    // Host extension: the most bytes of text an element of the part can use; 0 for another tag.
    static std::size_t TextLimit(const std::wstring& tag);
};

} // namespace Tavmir::SAX
