#pragma once

#include "KolHostExport.h"

// Something that a persistence helper can hand out and bind to: every data object is one.
class KOLHOST_EXPORT ISAXReference {
public:
    virtual ~ISAXReference();
};
