#pragma once

#include "BaseObject.h"
#include "KolHostExport.h"

// The base class of the host's concrete data objects.
class KOLHOST_EXPORT MBaseObject : public BaseObject {
    Q_OBJECT

public:
    MBaseObject();
    MBaseObject(const MBaseObject& other);
    ~MBaseObject() override;
};
