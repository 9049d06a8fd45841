#pragma once

#include <IProgressDelegate.h>

#include <memory>

namespace Kol::Bone {

// How a bone is cut. The defaults are what `osteotomy cut` does; each setter returns the options,
// so that settings chain as the geometry library's named parameters do:
//     BoneCutter::Cut(bone, solid, frame, CutOptions().Progress(delegate));
class CutOptions {
public:
    // Reported from 0 to 1 while the cut runs; none by default.
    CutOptions& Progress(std::shared_ptr<VorSDK::Common::IProgressDelegate> delegate) {
        progress = std::move(delegate);
        return *this;
    }
    // How far, relative to the bone's volume, the pieces' volumes may miss the bone's before the
    // cut is refused as a wrong result (default 1e-9).
    CutOptions& VolumeTolerance(double relative) {
        volumeTolerance = relative;
        return *this;
    }

    const std::shared_ptr<VorSDK::Common::IProgressDelegate>& ProgressDelegate() const { return progress; }
    double RelativeVolumeTolerance() const { return volumeTolerance; }

private:
    std::shared_ptr<VorSDK::Common::IProgressDelegate> progress;
    double volumeTolerance = 1e-9;
};

} // namespace Kol::Bone
