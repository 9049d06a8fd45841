#pragma once

#include "BoundingBox.h"
#include "Color.h"
#include "Handle.h"
#include "ISAXReference.h"
#include "KolHostExport.h"
#include "MCoordinateSystem.h"
#include "MMVector.h"
#include "NotificationCenter.h"

#include <cstdint>

// The host's object-model interfaces. Those without operations of their own mark a role; the
// tree keeps their shape because casts go through it.

using ViewSelector = std::uint64_t;
using BoundingBox3d = VorSDK::Math::boundingbox<double, 3, MMVector<double, 3>>;

class KOLHOST_EXPORT IOperationalObject {
public:
    virtual ~IOperationalObject();
};
class KOLHOST_EXPORT IObserver {
public:
    virtual ~IObserver();
};
class KOLHOST_EXPORT IPickAndPlaceable {
public:
    virtual ~IPickAndPlaceable();
};
class KOLHOST_EXPORT MSubject : public virtual Jask::NotificationCenter::ISubject {
public:
    ~MSubject() override;
};
class KOLHOST_EXPORT MDefinedObject : public virtual ISAXReference {
public:
    ~MDefinedObject() override;
};

namespace Tavmir::DataModel {
class KOLHOST_EXPORT ITransparency {
public:
    virtual ~ITransparency();
};
} // namespace Tavmir::DataModel

namespace Tavmir::Slicing {
class KOLHOST_EXPORT ISliceVisible {
public:
    virtual ~ISliceVisible();
};
} // namespace Tavmir::Slicing

namespace Orba {

class KOLHOST_EXPORT IMetaDataObject {
public:
    virtual ~IMetaDataObject();
};
class KOLHOST_EXPORT IRelatingObject {
public:
    virtual ~IRelatingObject();
};
class KOLHOST_EXPORT ILockable {
public:
    virtual ~ILockable();
};

// A data object of the host's object tree, as its viewers and tools see it.
class KOLHOST_EXPORT IObject : public IMetaDataObject,
                               public IRelatingObject,
                               public ILockable,
                               public virtual ISAXReference,
                               public virtual Jask::NotificationCenter::ISubject {
public:
    // Notification kinds announced about objects.
    struct GeometryChanged : Jask::BaseNotification {};
    struct ObjectChanged : Jask::BaseNotification {};

    // How SetMColor treats the alpha of the colour it is given.
    enum ESetAlphaPolicy : int {
        UseGivenAlpha = 0, // the colour is taken as it is, alpha included
        KeepCurrentAlpha = 1,
    };

    ~IObject() override;

    virtual void SetMColor(VorSDK::Common::Color color, ESetAlphaPolicy policy) = 0;
    virtual void SetVisible(bool visible, ViewSelector views) = 0;
    virtual void SetCoordinateSystem(const MCoordinateSystem& system) = 0;
    virtual void GetBoundingBox(BoundingBox3d& box) const = 0;
};

// Base of objects that relate to others and hand out a handle of themselves.
class KOLHOST_EXPORT RelatingObjectBase : public virtual IObject, public HandleOwner {
public:
    ~RelatingObjectBase() override;
};

} // namespace Orba
