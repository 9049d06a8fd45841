#pragma once

#include <UIStl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

namespace KolTest {

// One call that a RecordingUIStl received, with the arguments that matter for it.
struct UIStlCall {
    enum class Kind {
        GetStl,
        SetMColor,
        SetSliceVisible,
        SetVisible,
        SetCoordinateSystem,
        SetLabel,
        SetStl,
        Duplicate
    };

    int uiStl = 0; // serial of the receiving UI mesh, in order of creation
    Kind kind = Kind::GetStl;
    // Storage form of the mesh the UI mesh held when the call came in.
    bool meshCompact = false;
    VorSDK::Common::Color color;
    int alphaPolicy = -1;
    bool flag = false; // SetSliceVisible, SetVisible
    ViewSelector views = 0;
    MCoordinateSystem system;
    const MStlBase* mesh = nullptr; // SetStl
};

std::ostream& operator<<(std::ostream& out, UIStlCall::Kind kind);

// What every RecordingUIStl of one journal has seen, shared by the test and its UI meshes.
struct UIStlJournal {
    std::vector<UIStlCall> calls;
    int created = 0;
    int alive = 0;
    // Makes the next Duplicate calls throw std::runtime_error.
    bool failDuplicate = false;
    // Runs first in every display call (colour, visibility, slice visibility, coordinate system),
    // before anything is recorded or stored; may throw.
    std::function<void(UIStlCall::Kind)> beforeDisplayCall;
    // When set, HasContent answers this instead of the held mesh's answer.
    std::optional<std::intptr_t> content;
    int hasContentCalls = 0;

    std::vector<UIStlCall> CallsTo(int uiStl) const;
    std::vector<UIStlCall::Kind> KindsOf(int uiStl) const;
    // The kinds of every call, whichever UI mesh received it.
    std::vector<UIStlCall::Kind> Kinds() const;
};

// Registers any creator under the UI mesh key (replacing the host's), so that a test can install
// a spy or a creator that breaks its contract; and removes it.
void RegisterUIStlCreator(Tavmir::UIStlCreator creator);
void UnregisterUIStlCreator();

// A host UI mesh that records the display and mesh calls it receives. It starts with a small
// mesh in the compact form, so that a switch of the storage form shows. Duplicate gives another
// RecordingUIStl of the same journal.
class RecordingUIStl : public Tavmir::UIStl {
public:
    explicit RecordingUIStl(std::shared_ptr<UIStlJournal> journal);
    RecordingUIStl(const RecordingUIStl& other);
    ~RecordingUIStl() override;

    // A creator for the interface factory that makes RecordingUIStl of the journal.
    static Tavmir::UIStlCreator CreatorFor(std::shared_ptr<UIStlJournal> journal);

    IStl* Duplicate(int flag) const override;
    void SetStl(std::unique_ptr<MStlBase> stl) override;
    MStlBase* GetStl() override;
    using Tavmir::UIStl::GetStl;
    void SetMColor(VorSDK::Common::Color color, ESetAlphaPolicy policy) override;
    void SetVisible(bool visible, ViewSelector views) override;
    void SetCoordinateSystem(const MCoordinateSystem& system) override;
    std::intptr_t HasContent() const override;

protected:
    // BaseObject::SetSliceVisible and SetLabel end here.
    bool SetSliceVisibleWithoutNotification(bool visible) override;
    bool _SetLabelWithoutNotification(const std::wstring& text) override;

private:
    UIStlCall& Record(UIStlCall::Kind kind) const;
    UIStlCall& RecordDisplayCall(UIStlCall::Kind kind) const;

    std::shared_ptr<UIStlJournal> journal;
    int serial;
};

// Installs RecordingUIStl as the factory's UI mesh creator while it lives, then the host's own.
class RecordingUIStlScope {
public:
    RecordingUIStlScope();
    RecordingUIStlScope(const RecordingUIStlScope&) = delete;
    RecordingUIStlScope& operator=(const RecordingUIStlScope&) = delete;
    ~RecordingUIStlScope();

    UIStlJournal& Journal() { return *journal; }

private:
    std::shared_ptr<UIStlJournal> journal = std::make_shared<UIStlJournal>();
};

} // namespace KolTest
