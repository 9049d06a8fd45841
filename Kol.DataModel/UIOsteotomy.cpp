#include "UIOsteotomy.h"

#include "Library/LogStatement.h"
#include "NotifyGeometryChanged.h"
#include <Exceptions.h>
#include <InterfaceFactory.h>

#include <QCoreApplication>
#include <QString>

#include <any>
#include <functional>
#include <typeinfo>

namespace Kol::DataModel {

namespace {

using UIStlCreator = std::function<std::unique_ptr<Tavmir::IStl>()>;

// The UI mesh comes from the creator that the host registered under the IStl type name alone.
std::unique_ptr<Tavmir::IStl> CreateUIStl() {
    const Tavmir::InterfaceFactory::Registry& creators =
        Tavmir::InterfaceFactory::Instance().GetRegisteredCreators();
    const auto entry = creators.find(Tavmir::InterfaceFactory::Key{typeid(Tavmir::IStl).name()});
    if (entry == creators.end()) {
        throw Tavmir::InterfaceFactory::InterfaceCreatorIsNotRegistered();
    }
    // Throws std::bad_any_cast for an empty value or one of another type, and calling an empty
    // copy std::bad_function_call.
    UIStlCreator creator = std::any_cast<const UIStlCreator&>(entry->second);
    std::unique_ptr<Tavmir::IStl> created = creator();
    if (!created) {
        // Every operation dereferences the UI mesh: refuse a creator that breaks its contract.
        throw Tavmir::InterfaceFactory::GenericException("The UI mesh creator returned no UI mesh");
    }
    return created;
}

constexpr auto kAlphaAsGiven = Orba::IObject::ESetAlphaPolicy(0);

} // namespace

UIOsteotomy::UIOsteotomy(std::wstring type, HandlerMap&& handlers, std::unique_ptr<MStlBase> mesh,
                         double thickness)
    : MBaseObject()
    , type(std::move(type))
    , handlerCoordinates(std::move(handlers))
    , uiStl(CreateUIStl()) {
    handlers.clear();
    _SetThickness(thickness);
    _InitUIStl();
    uiStl->SetStl(std::move(mesh));
}

UIOsteotomy::UIOsteotomy()
    : MBaseObject()
    , uiStl(CreateUIStl()) {}

UIOsteotomy::UIOsteotomy(const UIOsteotomy& other)
    : ISAXReference()
    , Jask::NotificationCenter::ISubject()
    // Copied rather than value-initialised: it holds no state, and GCC's ThreadSanitizer build
    // reports value-initialising a base that has virtual bases of its own as a write past the object.
    , Orba::IObject(other)
    , Orba::IHandleOwner()
    , MBaseObject(other)
    , Tavmir::DataPolymorphism::IHasStlRepresentation()
    , type(other.type)
    , handlerCoordinates(other.handlerCoordinates)
    , thickness(other.thickness)
    , uiStl(other.uiStl->Duplicate(0))
    , pendingHandler(other.pendingHandler)
    , pendingThickness(other.pendingThickness) {
    _InitUIStl();
}

UIOsteotomy::~UIOsteotomy() {
    // First of all: a deferred job on another thread may be announcing this osteotomy. Withdrawing
    // the handle waits for it, and later jobs find the osteotomy gone, so that none sees it while
    // its parts are being destroyed.
    WithdrawHandle();
}

UIOsteotomy* UIOsteotomy::Clone() const {
    return new UIOsteotomy(*this);
}

bool UIOsteotomy::_IsThicknessValid(double value) const {
    return value >= MinimumThickness;
}

void UIOsteotomy::_SetThickness(double value) {
    if (_IsThicknessValid(value)) {
        thickness = value;
        return;
    }
    const QString message =
        QCoreApplication::translate(
            "ExcCtx",
            "Incorrect value of thickness: %1. Value of thickness should be greater or equal %2 mm.")
            .arg(QString::number(value, 'g', 6), QString::number(MinimumThickness, 'g', 6));
    throw Orba::Exceptions::ValueError(message);
}

void UIOsteotomy::_InitUIStl() {
    uiStl->GetStl()->hybrid->SwitchToStandard(nullptr);
    uiStl->SetMColor(GetMColor(), kAlphaAsGiven);
    dynamic_cast<BaseObject&>(*uiStl).SetSliceVisible(IsSliceVisible());
    uiStl->SetVisible(IsVisible(OwnViewSelector), OwnViewSelector);
    uiStl->SetCoordinateSystem(GetCoordinateSystem());
}

void UIOsteotomy::SetHandlerPosition(const std::wstring& name, MMVector<double, 3> position) {
    if (!pendingHandler) {
        pendingHandler.emplace(name, position);
    } else if (pendingHandler->first == name) {
        pendingHandler->second = position;
    } else {
        KOL_CONTRACT_VIOLATION("Osteotomy: Multiple pending handlers editing.");
    }
    NotifyGeometryChanged(this);
}

void UIOsteotomy::SetThickness(double value) {
    pendingThickness = value;
    NotifyGeometryChanged(this);
}

void UIOsteotomy::ReInit(HandlerMap&& handlers, std::unique_ptr<MStlBase> mesh, double value) {
    // Refuse (_SetThickness throws its message) before anything moves, so that a refused commit
    // leaves the whole former state.
    if (!_IsThicknessValid(value)) {
        _SetThickness(value);
    }
    HandlerMap previous = std::exchange(handlerCoordinates, std::move(handlers));
    handlers.clear();
    try {
        uiStl->SetStl(std::move(mesh));
    } catch (...) {
        handlers = std::exchange(handlerCoordinates, std::move(previous));
        throw;
    }
    _SetThickness(value);
    pendingHandler.reset();
    pendingThickness.reset();
    NotifyGeometryChanged(this);
}

void UIOsteotomy::_ReInitUnsafe(HandlerMap&& handlers, std::unique_ptr<MStlBase> mesh, double value,
                                PendingHandler newPendingHandler, std::optional<double> newPendingThickness) {
    handlerCoordinates = std::move(handlers);
    handlers.clear();
    if (mesh) {
        uiStl->SetStl(std::move(mesh));
    }
    thickness = value;
    pendingHandler = std::move(newPendingHandler);
    pendingThickness = newPendingThickness;
}

UIOsteotomy::StlRepresentation UIOsteotomy::GetStlRepresentation() const {
    if (IsClean()) {
        return uiStl->GetStlRepresentation();
    }
    return StlRepresentation{nullptr, &GetCoordinateSystem()};
}

void UIOsteotomy::_OnColorChanged(VorSDK::Common::Color) {
    uiStl->SetMColor(GetMColor(), kAlphaAsGiven);
}

bool UIOsteotomy::SetSliceVisibleWithoutNotification(bool visible) {
    dynamic_cast<BaseObject&>(*uiStl).SetSliceVisible(visible);
    return MBaseObject::SetSliceVisibleWithoutNotification(visible);
}

bool UIOsteotomy::_SetVisibleWithoutNotification(bool visible, ViewSelector views) {
    uiStl->SetVisible(visible, views);
    return MBaseObject::_SetVisibleWithoutNotification(visible, views);
}

bool UIOsteotomy::_SetCoordinateSystemWithoutNotification(const MCoordinateSystem& system) {
    uiStl->SetCoordinateSystem(system);
    return MBaseObject::_SetCoordinateSystemWithoutNotification(system);
}

void UIOsteotomy::_GetBoundingBox(BoundingBox3d& box) const {
    uiStl->GetBoundingBox(box);
    for (const auto& [name, point] : handlerCoordinates) {
        for (std::size_t axis = 0; axis < 3; ++axis) {
            // Strict comparisons: a NaN coordinate changes nothing on its axis.
            if (box.min[axis] > point[axis]) {
                box.min[axis] = point[axis];
            }
            if (point[axis] > box.max[axis]) {
                box.max[axis] = point[axis];
            }
        }
    }
}

bool UIOsteotomy::_IsValidImpl() const {
    return !type.empty() && !handlerCoordinates.empty() && _IsThicknessValid(thickness) &&
           uiStl->HasContent() != 0;
}

} // namespace Kol::DataModel
