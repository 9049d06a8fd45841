/*
 * Holds the display state of data objects and routes changes through overridable hooks. The label,
 * visibility, slice and coordinate-system setters forward to a hook that compares first, stores
 * only a different value and reports whether it did; the setters drop that result. Colour takes
 * another path: it is stored without a comparison, then passed to _OnColorChanged. No step here
 * sends a notification.
 */
#include "BaseObject.h"
#include "MBaseObject.h"

ISAXReference::~ISAXReference() = default;
IOperationalObject::~IOperationalObject() = default;
IObserver::~IObserver() = default;
IPickAndPlaceable::~IPickAndPlaceable() = default;
MSubject::~MSubject() = default;
MDefinedObject::~MDefinedObject() = default;
Tavmir::DataModel::ITransparency::~ITransparency() = default;
Tavmir::Slicing::ISliceVisible::~ISliceVisible() = default;
Orba::IMetaDataObject::~IMetaDataObject() = default;
Orba::IRelatingObject::~IRelatingObject() = default;
Orba::ILockable::~ILockable() = default;
Orba::IObject::~IObject() = default;
Orba::RelatingObjectBase::~RelatingObjectBase() = default;

BaseObject::BaseObject() = default;

// QObject cannot be copied, so it starts fresh, without the source's parent or connections.
// RelatingObjectBase(other) reaches HandleOwner's copy constructor, which makes a new handle
// instead of sharing one.
BaseObject::BaseObject(const BaseObject& other)
    : ISAXReference()
    , Jask::NotificationCenter::ISubject()
    , Orba::IObject()
    , Orba::IHandleOwner()
    , QObject()
    , IOperationalObject(other)
    , Orba::RelatingObjectBase(other)
    , IObserver(other)
    , MSubject(other)
    , MDefinedObject(other)
    , Tavmir::DataModel::ITransparency(other)
    , Tavmir::Slicing::ISliceVisible(other)
    , IPickAndPlaceable(other)
    , label(other.label)
    , color(other.color)
    , visibleViews(other.visibleViews)
    , sliceVisible(other.sliceVisible)
    , coordinateSystem(other.coordinateSystem) {}

BaseObject::~BaseObject() = default;

void BaseObject::SetLabel(const std::wstring& text) {
    _SetLabelWithoutNotification(text);
}

void BaseObject::SetMColor(VorSDK::Common::Color newColor, ESetAlphaPolicy policy) {
    // newColor is a by-value copy, so replacing its alpha leaves the caller's colour untouched.
    if (policy == KeepCurrentAlpha) {
        newColor.a = color.a;
    }
    color = newColor;
    _OnColorChanged(color);
}

bool BaseObject::IsVisible(ViewSelector views) const {
    // With visibleViews 0b0110, asking for 0b0011 leaves 0b0010 and gives false; an empty selector
    // gives true.
    return (visibleViews & views) == views;
}

void BaseObject::SetVisible(bool visible, ViewSelector views) {
    _SetVisibleWithoutNotification(visible, views);
}

void BaseObject::SetSliceVisible(bool visible) {
    SetSliceVisibleWithoutNotification(visible);
}

void BaseObject::SetCoordinateSystem(const MCoordinateSystem& system) {
    _SetCoordinateSystemWithoutNotification(system);
}

bool BaseObject::_SetLabelWithoutNotification(const std::wstring& text) {
    if (label == text) {
        return false;
    }
    label = text;
    return true;
}

bool BaseObject::SetSliceVisibleWithoutNotification(bool visible) {
    if (sliceVisible == visible) {
        return false;
    }
    sliceVisible = visible;
    return true;
}

bool BaseObject::_SetVisibleWithoutNotification(bool visible, ViewSelector views) {
    // Views outside the selector keep their bits: hiding 0b0011 from 0b0110 leaves 0b0100.
    const ViewSelector updated = visible ? (visibleViews | views) : (visibleViews & ~views);
    if (updated == visibleViews) {
        return false;
    }
    visibleViews = updated;
    return true;
}

bool BaseObject::_SetCoordinateSystemWithoutNotification(const MCoordinateSystem& system) {
    if (coordinateSystem == system) {
        return false;
    }
    coordinateSystem = system;
    return true;
}

void BaseObject::_OnColorChanged(VorSDK::Common::Color) {}

bool BaseObject::_IsValidImpl() const {
    return true;
}

void BaseObject::_GetBoundingBox(BoundingBox3d& box) const {
    // Assigning discards whatever the caller's box held, so results do not accumulate across
    // calls.
    box = BoundingBox3d();
}

MBaseObject::MBaseObject() = default;
// The most-derived class constructs the virtual bases, so a concrete subclass's own initialisers
// for these four apply, not the ones here.
MBaseObject::MBaseObject(const MBaseObject& other)
    : ISAXReference()
    , Jask::NotificationCenter::ISubject()
    , Orba::IObject()
    , Orba::IHandleOwner()
    , BaseObject(other) {}
MBaseObject::~MBaseObject() = default;
