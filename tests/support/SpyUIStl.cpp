/*
 * A UI mesh that logs display calls and can have its answers replaced. Each setter goes through
 * Enter, stores its arguments in the journal and then calls the base class, so the mesh still
 * changes as usual. The two queries take the journal's answer when one is set. The scope connects
 * this to the factory by registering a creator that hands its journal to every spy.
 */
#include "tests/support/SpyUIStl.h"

namespace KolTest {

SpyUIStl::SpyUIStl(std::shared_ptr<SpyJournal> journal)
    : journal(std::move(journal)) {}

void SpyUIStl::Enter(const std::string& call) {
    if (journal->beforeEach) {
        journal->beforeEach(call);
    }
    // If the hook throws, this line is not reached, and the setter neither stores its arguments
    // nor calls the base.
    journal->calls.push_back(call);
}

void SpyUIStl::SetMColor(VorSDK::Common::Color color, ESetAlphaPolicy policy) {
    Enter("SetMColor");
    journal->color = color;
    journal->alphaPolicy = policy;
    UIStl::SetMColor(color, policy);
}

void SpyUIStl::SetVisible(bool visible, ViewSelector views) {
    Enter("SetVisible");
    journal->visible = visible;
    journal->views = views;
    UIStl::SetVisible(visible, views);
}

void SpyUIStl::SetCoordinateSystem(const MCoordinateSystem& system) {
    Enter("SetCoordinateSystem");
    journal->coordinateSystem = system;
    UIStl::SetCoordinateSystem(system);
}

bool SpyUIStl::SetSliceVisibleWithoutNotification(bool visible) {
    Enter("SetSliceVisible");
    journal->sliceVisible = visible;
    return UIStl::SetSliceVisibleWithoutNotification(visible);
}

std::intptr_t SpyUIStl::HasContent() const {
    ++journal->hasContentCalls;
    // The optional is tested, not its value, so a stored 0 still overrides the mesh.
    return journal->content ? *journal->content : UIStl::HasContent();
}

void SpyUIStl::_GetBoundingBox(BoundingBox3d& box) const {
    if (journal->box) {
        box = *journal->box;
    } else {
        UIStl::_GetBoundingBox(box);
    }
}

SpyUIStlScope::SpyUIStlScope()
    : journal(std::make_shared<SpyJournal>()) {
    // The lambda holds its own shared pointer, so the journal outlives the scope as long as a
    // creator or spy still refers to it.
    Tavmir::RegisterUIStlCreator(
        [journal = journal] { return std::unique_ptr<Tavmir::IStl>(std::make_unique<SpyUIStl>(journal)); });
}

SpyUIStlScope::~SpyUIStlScope() {
    Tavmir::RegisterUIStlCreator();
}

} // namespace KolTest
