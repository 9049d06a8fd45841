#pragma once

#include "KolHostExport.h"
#include "ObjectInterfaces.h"

#include <QObject>

#include <string>

// The host's data-object base: label, colour, visibility per view, slice visibility and
// coordinate system. Each setter calls its virtual WithoutNotification hook, which derived
// classes override to keep dependent state in line; the colour setter calls _OnColorChanged
// after the colour is stored. IsValid and GetBoundingBox answer from _IsValidImpl and
// _GetBoundingBox.
class KOLHOST_EXPORT BaseObject : public QObject,
                                  public IOperationalObject,
                                  public Orba::RelatingObjectBase,
                                  public IObserver,
                                  public MSubject,
                                  public MDefinedObject,
                                  public Tavmir::DataModel::ITransparency,
                                  public Tavmir::Slicing::ISliceVisible,
                                  public IPickAndPlaceable {
    Q_OBJECT

public:
    // Every view of the host.
    static constexpr ViewSelector AllViews = ~ViewSelector{0};

    BaseObject();
    // Copies the label, colour, visibility, slice visibility and coordinate system; the copy is a
    // new object with its own handle and unlocked notifications.
    BaseObject(const BaseObject& other);
    BaseObject& operator=(const BaseObject&) = delete;
    ~BaseObject() override;

    virtual BaseObject* Clone() const = 0;

    const std::wstring& GetLabel() const { return label; }
    void SetLabel(const std::wstring& text);

    VorSDK::Common::Color GetMColor() const { return color; }
    void SetMColor(VorSDK::Common::Color color, ESetAlphaPolicy policy) override;

    // Visible in every view that the selector names.
    bool IsVisible(ViewSelector views) const;
    void SetVisible(bool visible, ViewSelector views) override;
    ViewSelector GetVisibleViews() const { return visibleViews; }

    bool IsSliceVisible() const { return sliceVisible; }
    void SetSliceVisible(bool visible);

    const MCoordinateSystem& GetCoordinateSystem() const { return coordinateSystem; }
    void SetCoordinateSystem(const MCoordinateSystem& system) override;

    bool IsValid() const { return _IsValidImpl(); }
    void GetBoundingBox(BoundingBox3d& box) const override { _GetBoundingBox(box); }

protected:
    // Hooks; each returns whether the stored value changed.
    virtual bool _SetLabelWithoutNotification(const std::wstring& text);
    virtual bool SetSliceVisibleWithoutNotification(bool visible);
    virtual bool _SetVisibleWithoutNotification(bool visible, ViewSelector views);
    virtual bool _SetCoordinateSystemWithoutNotification(const MCoordinateSystem& system);
    virtual void _OnColorChanged(VorSDK::Common::Color color);
    virtual bool _IsValidImpl() const;
    // The base gives the empty box.
    virtual void _GetBoundingBox(BoundingBox3d& box) const;

private:
    std::wstring label;
    VorSDK::Common::Color color;
    ViewSelector visibleViews = AllViews;
    bool sliceVisible = true;
    MCoordinateSystem coordinateSystem;
};
