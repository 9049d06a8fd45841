#pragma once

#include "IProgressDelegate.h"
#include "KolHostExport.h"
#include "MStlHybrid.h"

#include <memory>

// The host's triangle mesh. Its triangles live in the hybrid storage object, which is never null.
class KOLHOST_EXPORT MStlBase {
public:
    MStlBase();
    // A deep copy sharing nothing with the source; progress may be empty (no reporting).
    MStlBase(const MStlBase& source, std::shared_ptr<VorSDK::Common::IProgressDelegate> progress);
    MStlBase(const MStlBase&) = delete;
    MStlBase& operator=(const MStlBase&) = delete;
    virtual ~MStlBase();

    std::unique_ptr<MStlHybrid> hybrid;
};
