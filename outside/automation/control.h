// What a hosted control and its container say to each other beyond dispatch calls: the
// container's site (ambient user mode, property-changed notification), the control's visible
// face and size, persistence through a property bag, and property pages.
#pragma once

#include "outside/automation/dispatch.h"

#include <map>
#include <string>
#include <vector>

class QWidget;

namespace vt::automation {

inline constexpr Guid IID_IControlSite{
    0x7A3E5C11, 0x9B2D, 0x4F61, {0x8C, 0x0A, 0x5E, 0x1D, 0x2F, 0x3A, 0x4B, 0x01}};
inline constexpr Guid IID_IControl{
    0x7A3E5C12, 0x9B2D, 0x4F61, {0x8C, 0x0A, 0x5E, 0x1D, 0x2F, 0x3A, 0x4B, 0x01}};
inline constexpr Guid IID_IPersistPropertyBag{
    0x7A3E5C13, 0x9B2D, 0x4F61, {0x8C, 0x0A, 0x5E, 0x1D, 0x2F, 0x3A, 0x4B, 0x01}};
inline constexpr Guid IID_IPropertyPage{
    0x7A3E5C14, 0x9B2D, 0x4F61, {0x8C, 0x0A, 0x5E, 0x1D, 0x2F, 0x3A, 0x4B, 0x01}};

// Named values a control saves and loads.
class PropertyBag {
  public:
    // The stored value of name, or def when it was not stored.
    Variant read(const std::string& name, const Variant& def) const;
    // Stores value under name; a value equal to def is not stored (and an old one is removed).
    void write(const std::string& name, const Variant& value, const Variant& def);
    bool contains(const std::string& name) const { return values_.count(name) != 0; }
    const std::map<std::string, Variant>& values() const { return values_; }

  private:
    std::map<std::string, Variant> values_;
};

// Values equal as a container compares property values: numbers by number, text by text.
bool sameValue(const Variant& a, const Variant& b);

// The container's side of one hosted control.
class IControlSite : public com::IUnknown {
  public:
    // True at run time, false at design time.
    virtual bool AmbientUserMode() = 0;
    // A property of the control was changed through its setter (name is the property's name).
    virtual void OnPropertyChanged(std::string_view name) = 0;
};

// A ready-made site: fixed user mode; the names of changed properties are appended to changed
// (when not null, which must outlive the site).
com::Ptr<IControlSite> makeSite(bool userMode, std::vector<std::string>* changed);

// The control's side of hosting.
class IControl : public com::IUnknown {
  public:
    // Gives the control its site (null to drop it).
    virtual HRESULT SetSite(IControlSite* site) = 0;
    // The control's recorded size in twips.
    virtual HRESULT GetExtent(std::int32_t* cx, std::int32_t* cy) = 0;
    // Asks for a new size in twips; the control may keep its own.
    virtual HRESULT SetExtent(std::int32_t cx, std::int32_t cy) = 0;
    // The control's visible widget, made on first call as a child of parent (needs a
    // QApplication); owned by the control.
    virtual QWidget* Widget(QWidget* parent) = 0;
    // Ends the control's life while its events still reach the container; idempotent. The
    // last Release does it too when the container did not.
    virtual HRESULT Close() = 0;
};

// Persistence of a control's properties.
class IPersistPropertyBag : public com::IUnknown {
  public:
    // A new instance placed in a container: properties take their new-instance values.
    virtual HRESULT InitNew() = 0;
    // Loads every property from bag (missing ones take their defaults).
    virtual HRESULT Load(const PropertyBag& bag) = 0;
    // Saves every property into bag (values equal to their defaults are omitted).
    virtual HRESULT Save(PropertyBag& bag) = 0;
};

// A property page shown by a design environment.
class IPropertyPage : public com::IUnknown {
  public:
    // The page's widget, made on first call as a child of parent; owned by the page.
    virtual QWidget* Widget(QWidget* parent) = 0;
    // The selected controls (the page works on the first); fills the page from it.
    virtual HRESULT SetObjects(const std::vector<com::Ptr<IDispatch>>& objects) = 0;
    // True when the page holds changes not yet applied.
    virtual bool IsDirty() = 0;
    // Writes the page to the first selected control; on failure *error says why.
    virtual HRESULT Apply(std::string* error) = 0;
};

} // namespace vt::automation
