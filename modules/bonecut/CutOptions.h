#pragma once

#include <IProgressDelegate.h>

#include <memory>

namespace Kol::Bone {

class BoneCheckCache;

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

    // How many threads the cut may use, the caller's among them (default 1). The result is the same
    // bit for bit whatever the number.
    CutOptions& Jobs(unsigned count) {
        jobs = count == 0 ? 1 : count;
        return *this;
    }
    // Where the outcome of the bone's checks is remembered between runs, keyed by the bone's
    // triangles, so that a bone cut again is not checked again; none by default.
    CutOptions& CheckCache(std::shared_ptr<const BoneCheckCache> cache) {
        checkCache = std::move(cache);
        return *this;
    }

    const std::shared_ptr<VorSDK::Common::IProgressDelegate>& ProgressDelegate() const { return progress; }
    double RelativeVolumeTolerance() const { return volumeTolerance; }
    unsigned JobCount() const { return jobs; }
    const std::shared_ptr<const BoneCheckCache>& Cache() const { return checkCache; }

private:
    std::shared_ptr<VorSDK::Common::IProgressDelegate> progress;
    double volumeTolerance = 1e-9;
    unsigned jobs = 1;
    std::shared_ptr<const BoneCheckCache> checkCache;
};

} // namespace Kol::Bone
