#pragma once

#include "host/object/UIStl.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace KolTest {

// What the spies of one scope saw, and how they are to behave.
struct SpyJournal {
    // Display calls in order: "SetMColor", "SetVisible", "SetSliceVisible", "SetCoordinateSystem".
    std::vector<std::string> calls;
    // Runs first in every display call, before the spy records or stores anything; may throw.
    std::function<void(const std::string& call)> beforeEach;
    // Arguments of the last call of each kind.
    VorSDK::Common::Color color;
    int alphaPolicy = -1;
    bool visible = true;
    ViewSelector views = 0;
    bool sliceVisible = true;
    MCoordinateSystem coordinateSystem;
    // When set, answered instead of the held mesh's.
    std::optional<std::intptr_t> content;
    std::optional<BoundingBox3d> box;
    int hasContentCalls = 0;
};

// The host's UI mesh with every display call written into a journal before it passes on.
// Duplicate gives a plain host UI mesh.
class SpyUIStl : public Tavmir::UIStl {
public:
    explicit SpyUIStl(std::shared_ptr<SpyJournal> journal);

    void SetMColor(VorSDK::Common::Color color, ESetAlphaPolicy policy) override;
    void SetVisible(bool visible, ViewSelector views) override;
    void SetCoordinateSystem(const MCoordinateSystem& system) override;
    std::intptr_t HasContent() const override;

protected:
    bool SetSliceVisibleWithoutNotification(bool visible) override;
    void _GetBoundingBox(BoundingBox3d& box) const override;

private:
    void Enter(const std::string& call);

    std::shared_ptr<SpyJournal> journal;
};

// While it lives, the interface factory creates spies that share one journal; afterwards the
// host's own UI mesh creator is registered again.
class SpyUIStlScope {
public:
    SpyUIStlScope();
    SpyUIStlScope(const SpyUIStlScope&) = delete;
    SpyUIStlScope& operator=(const SpyUIStlScope&) = delete;
    ~SpyUIStlScope();

    SpyJournal& Journal() { return *journal; }

private:
    std::shared_ptr<SpyJournal> journal;
};

} // namespace KolTest
