// The component face of the socket control: the kelTCP and Properties classes as the
// container creates them by class id, their dispatch members, events, persistence and
// hosting, and the library's four exports.
#include "keltcp/control.h"
#include "keltcp/keltcp.h"
#include "keltcp/page.h"
#include "outside/automation/control.h"
#include "outside/com/object.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>

#include <atomic>

namespace vt::keltcp {

namespace {

using automation::DISP_E_BADPARAMCOUNT;
using automation::DISP_E_MEMBERNOTFOUND;
using automation::DISP_E_OVERFLOW;
using automation::DISP_E_UNKNOWNNAME;
using automation::DispatchName;
using automation::IDispatch;
using automation::InvokeKind;
using com::HRESULT;
using com::S_OK;

// The recorded size of the control, in twips, whatever the container asks for.
constexpr std::int32_t kExtentTwips = 420;
// The recorded 420 twips become 420 / 15 = 28 pixels wherever the widget is sized.
constexpr int kTwipsPerPixel = 15;

// Maps each member name to its dispatch id for GetIDsOfNames. The table is a function-local
// static, so it is built once, on the first lookup.
const std::vector<DispatchName>& members() {
    static const std::vector<DispatchName> table = {
        {"PLocalHostName", dispid::PLocalHostName},
        {"PLocalIP", dispid::PLocalIP},
        {"PLocalPort", dispid::PLocalPort},
        {"PRemoteHostName", dispid::PRemoteHostName},
        {"PRemoteIP", dispid::PRemoteIP},
        {"PRemotePort", dispid::PRemotePort},
        {"PState", dispid::PState},
        {"PErrorNum", dispid::PErrorNum},
        {"MClose", dispid::MClose},
        {"MGetLocalHostName", dispid::MGetLocalHostName},
        {"MGetLocalHostIP", dispid::MGetLocalHostIP},
        {"MGetLocalHostIPnth", dispid::MGetLocalHostIPnth},
        {"MGetHostInfo", dispid::MGetHostInfo},
        {"MConnect", dispid::MConnect},
        {"MConnectPOP", dispid::MConnectPOP},
        {"MListen", dispid::MListen},
        {"MSend", dispid::MSend},
        {"MSendUDP", dispid::MSendUDP},
        {"MListenUDP", dispid::MListenUDP},
        {"MVersion", dispid::MVersion},
    };
    return table;
}

// Wraps one KelTcp core. It turns the core's callbacks into events for the connected sink and
// notices for the container site, and it exposes the core's members through Invoke.
class Control final : public com::Object<IDispatch, automation::IEventSource,
                                         automation::IPersistPropertyBag, automation::IControl> {
  public:
    // Each callback captures this and is stored in core_, which is a member, so no callback
    // outlives the object it points at.
    Control() {
        core_.onEvent = [this](automation::DISPID id, std::vector<Variant>& args) {
            events_.fire(id, args);
        };
        core_.onPropertyChanged = [this](std::string_view name) {
            // site_ is read once into a local, so a SetSite made during the notice does not change
            // the pointer being called.
            if (auto site = site_)
                site->OnPropertyChanged(name);
        };
        core_.ambientUserMode = [this] {
            auto site = site_;
            // With no site, the core is told it runs in user mode.
            return site ? site->AmbientUserMode() : true;
        };
    }

    // A container may drop its last reference from an event handler while the control is
    // still handling the notification that raised the event: the end then waits for the
    // handling to finish and comes from the event loop.
    std::uint32_t AddRef() override { return ++refs_; }
    // At zero, the object is deleted at once only when the core is not handling a notification.
    // Otherwise onIdle is installed, which the core runs when its handling depth falls back to
    // zero. The caller gets 0 even though the object still exists.
    std::uint32_t Release() override {
        const std::uint32_t left = --refs_;
        if (left != 0)
            return left;
        if (!core_.handling()) {
            delete this;
            return 0;
        }
        core_.onIdle = [this] {
            // onIdle can be called again by a later notification before the queued delete runs;
            // ending_ keeps a second delete from being queued.
            if (ending_)
                return;
            ending_ = true;
            Control* self = this;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [self] { delete self; }, Qt::QueuedConnection);
        };
        return 0;
    }
    // terminate runs while events_ can still reach the sink, which is why it comes first here and
    // is not left to the core's own destructor, which clears onEvent.
    ~Control() override {
        // Termination still reaches the container's sink (EClose for an open socket).
        core_.terminate();
        // widget_ is a QPointer, so it reads null once a parent has already destroyed the widget,
        // and deleting null does nothing.
        delete widget_.data();
    }

    // IDispatch
    HRESULT GetIDsOfNames(std::string_view name, automation::DISPID* id) override {
        if (!id)
            return com::E_POINTER;
        *id = automation::findDispatchId(members(), name);
        // A name missing from members() comes back as DISPID_UNKNOWN and is reported as
        // DISP_E_UNKNOWNNAME.
        return *id == automation::DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK;
    }
    HRESULT Invoke(automation::DISPID id, int kind, std::vector<Variant>& args,
                   Variant* result) override;

    // IEventSource
    HRESULT Advise(const com::Guid& iid, IDispatch* sink) override {
        // Only the control's event interface id or plain IDispatch may be advised; any other id is
        // refused before the sink is stored.
        if (iid != DIID___kelTCP && iid != automation::IID_IDispatch)
            return automation::CONNECT_E_CANNOTCONNECT;
        return events_.advise(sink);
    }
    HRESULT Unadvise() override { return events_.unadvise(); }

    // IPersistPropertyBag
    HRESULT InitNew() override {
        core_.initNew();
        return S_OK;
    }
    HRESULT Load(const automation::PropertyBag& bag) override {
        core_.load(bag);
        return S_OK;
    }
    HRESULT Save(automation::PropertyBag& bag) override {
        core_.save(bag);
        return S_OK;
    }

    // IControl
    HRESULT SetSite(automation::IControlSite* site) override {
        // The stored site is the one the core's property-change and user-mode callbacks consult.
        site_ = com::Ptr<automation::IControlSite>::share(site);
        return S_OK;
    }
    // Both sides always report 420 twips, whatever SetExtent was asked.
    HRESULT GetExtent(std::int32_t* cx, std::int32_t* cy) override {
        if (!cx || !cy)
            return com::E_POINTER;
        *cx = kExtentTwips;
        *cy = kExtentTwips;
        return S_OK;
    }
    // The requested size is ignored, and an existing widget is pinned back to 28 by 28 pixels.
    HRESULT SetExtent(std::int32_t, std::int32_t) override {
        // Resizing forces the size back.
        if (widget_)
            widget_->setFixedSize(kExtentTwips / kTwipsPerPixel, kExtentTwips / kTwipsPerPixel);
        return S_OK;
    }
    QWidget* Widget(QWidget* parent) override {
        // The widget is made once, and only when the running application is a QApplication. Under
        // a plain QCoreApplication, or with no application object, qobject_cast yields null and no
        // widget is made.
        if (!widget_ && qobject_cast<QApplication*>(QCoreApplication::instance())) {
            auto* icon = new QLabel("kelTCP", parent);
            icon->setObjectName("kelTCP");
            icon->setAccessibleName("kelTCP socket control");
            icon->setFixedSize(kExtentTwips / kTwipsPerPixel, kExtentTwips / kTwipsPerPixel);
            widget_ = icon;
        }
        return widget_.data();
    }
    // terminate does nothing on its second call, so a Close followed by destruction closes the
    // socket only once.
    HRESULT Close() override {
        core_.terminate();
        return S_OK;
    }

  protected:
    // The control's own interface id and IDispatch resolve to the same pointer. An unlisted id
    // gives nullptr.
    void* findInterface(const com::Guid& iid) override {
        if (iid == automation::IID_IDispatch || iid == IID__kelTCP)
            return static_cast<IDispatch*>(this);
        if (iid == automation::IID_IEventSource)
            return static_cast<automation::IEventSource*>(this);
        if (iid == automation::IID_IPersistPropertyBag)
            return static_cast<automation::IPersistPropertyBag*>(this);
        if (iid == automation::IID_IControl)
            return static_cast<automation::IControl*>(this);
        return nullptr;
    }

  private:
    // Shared handling for the string properties. The member-function pointers pick which core
    // getter and setter run.
    HRESULT textProperty(int kind, std::vector<Variant>& args, Variant* result,
                         std::string (KelTcp::*get)() const,
                         void (KelTcp::*put)(const std::string&));
    HRESULT numberProperty(int kind, std::vector<Variant>& args, Variant* result,
                           std::int16_t (KelTcp::*get)() const, void (KelTcp::*put)(std::int16_t));

    // Starts at 1 for the reference held by whoever created the object.
    std::atomic<std::uint32_t> refs_{1};
    bool ending_ = false; // the end is queued
    KelTcp core_;
    automation::EventConnection events_;
    com::Ptr<automation::IControlSite> site_;
    QPointer<QWidget> widget_;
};

HRESULT Control::textProperty(int kind, std::vector<Variant>& args, Variant* result,
                              std::string (KelTcp::*get)() const,
                              void (KelTcp::*put)(const std::string&)) {
    // The put bit is tested first, so a kind carrying both put and get bits is treated as a put.
    if (kind & automation::PropertyPut) {
        if (args.size() != 1)
            return DISP_E_BADPARAMCOUNT;
        (core_.*put)(args[0].toString());
        return S_OK;
    }
    if (!args.empty())
        return DISP_E_BADPARAMCOUNT;
    if (result)
        *result = Variant((core_.*get)());
    return S_OK;
}

HRESULT Control::numberProperty(int kind, std::vector<Variant>& args, Variant* result,
                                std::int16_t (KelTcp::*get)() const,
                                void (KelTcp::*put)(std::int16_t)) {
    // A value that does not fit 16 bits is told apart from one that is not a number. For example,
    // 40000 fails toInt16 but converts with toInt32, giving DISP_E_OVERFLOW, while text that
    // converts to neither gives DISP_E_TYPEMISMATCH.
    if (kind & automation::PropertyPut) {
        if (args.size() != 1)
            return DISP_E_BADPARAMCOUNT;
        auto v = args[0].toInt16();
        if (!v)
            return args[0].toInt32() ? DISP_E_OVERFLOW : automation::DISP_E_TYPEMISMATCH;
        (core_.*put)(*v);
        return S_OK;
    }
    if (!args.empty())
        return DISP_E_BADPARAMCOUNT;
    if (result)
        *result = Variant((core_.*get)());
    return S_OK;
}

// Properties are served by the first switch whatever the kind. Methods also accept a property-get
// kind, and a put aimed at a method falls through to DISP_E_MEMBERNOTFOUND.
HRESULT Control::Invoke(automation::DISPID id, int kind, std::vector<Variant>& args,
                        Variant* result) {
    // The caller's reference may be the only one; a handler run from a member must not end
    // the control under it.
    auto self = com::Ptr<IDispatch>::share(this);
    // With result pointed at a local when the caller passed none, the cases below can write
    // *result without checking for null.
    Variant ignored;
    if (!result)
        result = &ignored;
    switch (id) {
    case dispid::PLocalHostName:
        return textProperty(kind, args, result, &KelTcp::PLocalHostName,
                            &KelTcp::setPLocalHostName);
    case dispid::PLocalIP:
        return textProperty(kind, args, result, &KelTcp::PLocalIP, &KelTcp::setPLocalIP);
    case dispid::PLocalPort:
        return numberProperty(kind, args, result, &KelTcp::PLocalPort, &KelTcp::setPLocalPort);
    case dispid::PRemoteHostName:
        return textProperty(kind, args, result, &KelTcp::PRemoteHostName,
                            &KelTcp::setPRemoteHostName);
    case dispid::PRemoteIP:
        return textProperty(kind, args, result, &KelTcp::PRemoteIP, &KelTcp::setPRemoteIP);
    case dispid::PRemotePort:
        return numberProperty(kind, args, result, &KelTcp::PRemotePort, &KelTcp::setPRemotePort);
    case dispid::PState:
        return numberProperty(kind, args, result, &KelTcp::PState, &KelTcp::setPState);
    case dispid::PErrorNum:
        return numberProperty(kind, args, result, &KelTcp::PErrorNum, &KelTcp::setPErrorNum);
    default:
        break;
    }
    if (!(kind & (automation::Method | automation::PropertyGet)))
        return DISP_E_MEMBERNOTFOUND;
    // The argument count must match exactly; optional arguments are not supported.
    auto expect = [&](std::size_t n) { return args.size() == n; };
    switch (id) {
    case dispid::MClose:
        if (!expect(0))
            return DISP_E_BADPARAMCOUNT;
        core_.MClose();
        *result = Variant();
        return S_OK;
    case dispid::MGetLocalHostName:
        if (!expect(0))
            return DISP_E_BADPARAMCOUNT;
        *result = Variant(core_.MGetLocalHostName());
        return S_OK;
    case dispid::MGetLocalHostIP:
        if (!expect(0))
            return DISP_E_BADPARAMCOUNT;
        *result = Variant(core_.MGetLocalHostIP());
        return S_OK;
    // The index is passed to the core by reference, and the value is written back to the caller's
    // argument only when that argument is by reference. Any argument that does not convert to 16
    // bits gives DISP_E_OVERFLOW.
    case dispid::MGetLocalHostIPnth: {
        if (!expect(1))
            return DISP_E_BADPARAMCOUNT;
        auto n = args[0].toInt16();
        if (!n)
            return DISP_E_OVERFLOW;
        std::int16_t value = *n;
        *result = Variant(core_.MGetLocalHostIPnth(value));
        if (args[0].isByRef())
            args[0].assign(value);
        return S_OK;
    }
    case dispid::MGetHostInfo:
        if (!expect(1))
            return DISP_E_BADPARAMCOUNT;
        *result = Variant(core_.MGetHostInfo(args[0].toString()));
        return S_OK;
    case dispid::MConnect:
        if (!expect(0))
            return DISP_E_BADPARAMCOUNT;
        core_.MConnect();
        *result = Variant();
        return S_OK;
    case dispid::MConnectPOP: {
        if (!expect(2))
            return DISP_E_BADPARAMCOUNT;
        std::string user = args[0].toString(), password = args[1].toString();
        core_.MConnectPOP(user, password);
        *result = Variant();
        return S_OK;
    }
    case dispid::MListen:
        if (!expect(0))
            return DISP_E_BADPARAMCOUNT;
        *result = Variant(core_.MListen());
        return S_OK;
    case dispid::MSend: {
        if (!expect(1))
            return DISP_E_BADPARAMCOUNT;
        // Held in a named local because the core method takes the text by non-const reference.
        std::string buffer = args[0].toString();
        *result = Variant(core_.MSend(buffer));
        return S_OK;
    }
    case dispid::MSendUDP: {
        if (!expect(2))
            return DISP_E_BADPARAMCOUNT;
        // The first argument is the destination address and the second is the data.
        std::string buffer = args[1].toString();
        *result = Variant(core_.MSendUDP(args[0].toString(), buffer));
        return S_OK;
    }
    case dispid::MListenUDP:
        if (!expect(0))
            return DISP_E_BADPARAMCOUNT;
        *result = Variant(core_.MListenUDP());
        return S_OK;
    case dispid::MVersion:
        if (!expect(0))
            return DISP_E_BADPARAMCOUNT;
        *result = Variant(core_.MVersion());
        return S_OK;
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

// The property page class: a Qt widget working on the selected controls by member names.
class Page final : public com::Object<automation::IPropertyPage, IDispatch> {
  public:
    // The page owns its widget unless a parent has already destroyed it; the QPointer reads null
    // in that case.
    ~Page() override { delete widget_.data(); }
    QWidget* Widget(QWidget* parent) override {
        if (!widget_ && qobject_cast<QApplication*>(QCoreApplication::instance()))
            widget_ = new PropertiesPage(parent);
        return widget_.data();
    }
    // Every selected object is kept, but only the first one feeds the widget. Widget(nullptr)
    // makes a parentless widget if none exists yet.
    HRESULT SetObjects(const std::vector<com::Ptr<IDispatch>>& objects) override {
        selected_ = objects;
        if (Widget(nullptr) && !selected_.empty())
            widget_->selectionChanged(selected_.front().get());
        return S_OK;
    }
    bool IsDirty() override { return widget_ && widget_->changed(); }
    // With no widget or no selection there is nothing to apply, and the call succeeds. A failed
    // apply copies its text into error when one is given and returns DISP_E_OVERFLOW.
    HRESULT Apply(std::string* error) override {
        if (!widget_ || selected_.empty())
            return S_OK;
        auto s = widget_->applyChanges(selected_.front().get());
        if (!s) {
            if (error)
                *error = s.error().text;
            return DISP_E_OVERFLOW;
        }
        return S_OK;
    }
    // The page offers no members of its own to late-bound callers.
    HRESULT GetIDsOfNames(std::string_view, automation::DISPID* id) override {
        if (id)
            *id = automation::DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(automation::DISPID, int, std::vector<Variant>&, Variant*) override {
        return DISP_E_MEMBERNOTFOUND;
    }

  protected:
    // The page's own interface id and IDispatch resolve to the same pointer.
    void* findInterface(const com::Guid& iid) override {
        if (iid == automation::IID_IPropertyPage)
            return static_cast<automation::IPropertyPage*>(this);
        if (iid == IID__Properties || iid == automation::IID_IDispatch)
            return static_cast<IDispatch*>(this);
        return nullptr;
    }

  private:
    QPointer<PropertiesPage> widget_;
    std::vector<com::Ptr<IDispatch>> selected_;
};

// Two creatable classes with their factories, three interface names and one type library. This is
// the whole description handed to the export macro below.
com::ServerInfo describe() {
    return {
        {{CLSID_kelTCP, ProgID_kelTCP, "kelTCP", com::makeFactory<Control>},
         {CLSID_Properties, ProgID_Properties, "Properties", com::makeFactory<Page>}},
        {{IID__kelTCP, "_kelTCP"}, {DIID___kelTCP, "__kelTCP"}, {IID__Properties, "_Properties"}},
        {{LIBID_ActiveX_kelTCP, "ActiveX_kelTCP"}},
    };
}

} // namespace
} // namespace vt::keltcp

using vt::keltcp::describe;
VT_COM_EXPORTS(describe)
