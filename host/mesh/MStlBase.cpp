/*
 * Gives each mesh its own MStlHybrid; a copy duplicates the source's storage first, then reports
 * progress once, as finished.
 */
#include "MStlBase.h"

VorSDK::Common::IProgressDelegate::~IProgressDelegate() = default;

MStlBase::MStlBase()
    : hybrid(std::make_unique<MStlHybrid>()) {}

MStlBase::MStlBase(const MStlBase& source, std::shared_ptr<VorSDK::Common::IProgressDelegate> progress)
    : hybrid(std::make_unique<MStlHybrid>(*source.hybrid)) {
    if (progress) {
        progress->OnProgress(1.0);
    }
}

MStlBase::~MStlBase() = default;
