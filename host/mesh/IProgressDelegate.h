#pragma once

#include "KolHostExport.h"

namespace VorSDK::Common {

// Receives the progress of long mesh operations. Implementations must be cheap: they are
// called from inside the work loop.
class KOLHOST_EXPORT IProgressDelegate {
public:
    virtual ~IProgressDelegate();
    // fraction runs from 0 to 1; 1 is reported once when the work is done.
    virtual void OnProgress(double fraction) = 0;
};

} // namespace VorSDK::Common
