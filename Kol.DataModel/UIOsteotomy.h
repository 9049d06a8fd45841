#pragma once

#include "KolDataModelExport.h"
#include <IHasStlRepresentation.h>
#include <IStl.h>
#include <MBaseObject.h>
#include <MMVector.h>
#include <MStlBase.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace Kol::DataModel {

// Handler name to committed position, ordered by name in UTF-16 code-unit order.
using HandlerMap = std::map<std::wstring, MMVector<double, 3>, std::less<>>;
using PendingHandler = std::optional<std::pair<std::wstring, MMVector<double, 3>>>;

// The user-interface representation of an osteotomy (a planned bone cut): a type name, named
// handler points, a cut thickness in millimetres and the UI mesh that the viewers draw.
//
// Editing has two phases. SetHandlerPosition and SetThickness record a pending edit and announce
// it; the committed state does not move. ReInit commits a complete recomputed state and clears
// the pending edits. A committed thickness is at least MinimumThickness; a smaller one (or NaN)
// is refused with Orba::Exceptions::ValueError. Every accepted edit is announced once, as its last
// step, to the host's synchronous and asynchronous notification centers.
class KOL_DATAMODEL_EXPORT UIOsteotomy : public MBaseObject,
                                         public Tavmir::DataPolymorphism::IHasStlRepresentation {
    Q_OBJECT

public:
    struct AsFriend;
    class SAX;

    static constexpr double MinimumThickness = 0.001;
    // The view selector the osteotomy uses where it picks one itself: the low 32 bits.
    static constexpr ViewSelector OwnViewSelector = 0xFFFFFFFFull;

    // Takes over type, handlers (the caller's map is left empty) and mesh. Throws
    // Orba::Exceptions::ValueError for a thickness below the minimum or NaN, and the interface
    // factory's errors when no usable UI mesh creator is registered; the mesh is then released.
    UIOsteotomy(std::wstring type, HandlerMap&& handlers, std::unique_ptr<MStlBase> mesh, double thickness);
    UIOsteotomy& operator=(const UIOsteotomy&) = delete;
    ~UIOsteotomy() override;

    // A new, independent osteotomy with its own UI mesh and the same pending edits.
    UIOsteotomy* Clone() const override;

    const std::wstring& GetType() const { return type; }
    // The committed handlers; a pending handler is not merged in.
    const HandlerMap& GetHandlerCoordinates() const { return handlerCoordinates; }
    // The committed thickness; a pending thickness is not reflected.
    double GetThickness() const { return thickness; }
    bool IsClean() const { return !pendingHandler && !pendingThickness; }

    // Records that the handler is to move. Only one handler can be pending: a request for another
    // name while one is pending is a contract violation (std::logic_error), nothing changes.
    void SetHandlerPosition(const std::wstring& name, MMVector<double, 3> position);
    // Records a requested thickness, unchecked; it replaces a pending one.
    void SetThickness(double thickness);
    // Commits a complete new state and clears both pending edits. The thickness is checked first:
    // when it is refused (ValueError) nothing has changed, the caller's map included.
    void ReInit(HandlerMap&& handlers, std::unique_ptr<MStlBase> mesh, double thickness);

    // The UI mesh's representation while clean; while an edit is pending, no mesh and the
    // osteotomy's own coordinate system.
    StlRepresentation GetStlRepresentation() const override;

protected:
    void _OnColorChanged(VorSDK::Common::Color color) override;

private:
    UIOsteotomy();
    UIOsteotomy(const UIOsteotomy& other);

    bool _IsThicknessValid(double value) const;
    void _SetThickness(double value);
    void _InitUIStl();
    // Sets committed and pending state in one step: no check, no announcement. Without a mesh the
    // UI mesh keeps its own (its triangles already set).
    void _ReInitUnsafe(HandlerMap&& handlers, std::unique_ptr<MStlBase> mesh, double thickness,
                       PendingHandler pendingHandler, std::optional<double> pendingThickness);

    bool SetSliceVisibleWithoutNotification(bool visible) override;
    bool _SetVisibleWithoutNotification(bool visible, ViewSelector views) override;
    bool _SetCoordinateSystemWithoutNotification(const MCoordinateSystem& system) override;
    void _GetBoundingBox(BoundingBox3d& box) const override;
    bool _IsValidImpl() const override;

    std::wstring type;
    HandlerMap handlerCoordinates;
    double thickness = 0.0;
    std::unique_ptr<Tavmir::IStl> uiStl;
    PendingHandler pendingHandler;
    std::optional<double> pendingThickness;
};

} // namespace Kol::DataModel
