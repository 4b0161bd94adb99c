/*
 * Provides the container's late-bound call helpers and the control's event plumbing. The
 * name-based helpers look up the dispatch id with GetIDsOfNames on every call, and all helpers go
 * through invoke. invoke turns a failing HRESULT into an error whose code is that HRESULT and
 * whose text shows it in hex. makeEventSink wraps a handler in a dispatch object that knows no
 * names, so events reach it only by id. EventConnection holds the single sink reference and fires
 * into it.
 */
#include "outside/automation/dispatch.h"

#include "outside/com/object.h"

#include <cctype>
#include <cstdio>

namespace vt::automation {

namespace {

// Strings of different length never match; otherwise each byte is compared after tolower.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

class Sink final : public com::Object<IDispatch> {
  public:
    explicit Sink(EventHandler h) : handler_(std::move(h)) {}
    // The sink publishes no names, so every member lookup fails and callers must use ids.
    HRESULT GetIDsOfNames(std::string_view, DISPID* id) override {
        if (id)
            *id = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    // kind is ignored, and the result is always Empty. Without a handler the event is dropped but
    // still reports S_OK.
    HRESULT Invoke(DISPID id, int, std::vector<Variant>& args, Variant* result) override {
        if (result)
            *result = Variant();
        if (handler_)
            handler_(id, args);
        return com::S_OK;
    }

  protected:
    void* findInterface(const Guid& iid) override {
        return iid == IID_IDispatch ? static_cast<IDispatch*>(this) : nullptr;
    }

  private:
    EventHandler handler_;
};

// The text has the form "<what> failed (0x80004003)", and the HRESULT becomes the error code.
Error hrError(HRESULT hr, std::string_view what) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    return fail(std::string(what) + " failed (" + code + ")", hr);
}

} // namespace

// Linear scan; with duplicate names the first entry in the table wins.
DISPID findDispatchId(const std::vector<DispatchName>& table, std::string_view name) {
    for (const auto& e : table)
        if (sameName(e.name, name))
            return e.id;
    return DISPID_UNKNOWN;
}

com::Ptr<IDispatch> makeEventSink(EventHandler handler) {
    return com::Ptr<IDispatch>::adopt(new Sink(std::move(handler)));
}

HRESULT EventConnection::advise(IDispatch* sink) {
    if (!sink)
        return com::E_POINTER;
    // share adds a reference. Assigning over an earlier sink releases that sink.
    sink_ = com::Ptr<IDispatch>::share(sink);
    return com::S_OK;
}

HRESULT EventConnection::unadvise() {
    if (!sink_)
        return CONNECT_E_NOCONNECTION;
    // Assigning null releases the connection's reference.
    sink_ = nullptr;
    return com::S_OK;
}

void EventConnection::fire(DISPID id, std::vector<Variant>& args) {
    // Keep the sink alive while it runs: a handler may disconnect it.
    com::Ptr<IDispatch> sink = sink_;
    if (sink)
        (void)sink->Invoke(id, Method, args, nullptr); // a sink's failure is its own affair
}

Result<Variant> invoke(IDispatch* d, DISPID id, int kind, std::vector<Variant>& args) {
    if (!d)
        return hrError(com::E_POINTER, "Invoke");
    Variant result;
    HRESULT hr = d->Invoke(id, kind, args, &result);
    if (!com::succeeded(hr))
        return hrError(hr, "Invoke of member " + std::to_string(id));
    return result;
}

// args is a copy, but any reference variants in it still point at the caller's storage.
Result<Variant> call(IDispatch* d, DISPID id, std::vector<Variant> args) {
    return invoke(d, id, Method, args);
}

Result<Variant> getProperty(IDispatch* d, DISPID id) {
    std::vector<Variant> none;
    return invoke(d, id, PropertyGet, none);
}

Status putProperty(IDispatch* d, DISPID id, const Variant& value) {
    // The new value travels as the only argument.
    std::vector<Variant> args{value};
    auto r = invoke(d, id, PropertyPut, args);
    if (!r)
        return r.error();
    return okStatus();
}

namespace {
Result<DISPID> idOf(IDispatch* d, std::string_view name) {
    if (!d)
        return hrError(com::E_POINTER, "GetIDsOfNames");
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = d->GetIDsOfNames(name, &id);
    // The text names the member, e.g. member "Foo" failed (0x80020006).
    if (!com::succeeded(hr))
        return hrError(hr, "member \"" + std::string(name) + "\"");
    return id;
}
} // namespace

Result<Variant> getProperty(IDispatch* d, std::string_view name) {
    auto id = idOf(d, name);
    if (!id)
        return id.error();
    return getProperty(d, *id);
}

Status putProperty(IDispatch* d, std::string_view name, const Variant& value) {
    auto id = idOf(d, name);
    if (!id)
        return id.error();
    return putProperty(d, *id, value);
}

Result<Variant> call(IDispatch* d, std::string_view name, std::vector<Variant> args) {
    auto id = idOf(d, name);
    if (!id)
        return id.error();
    // The combined kind lets the callee treat the name as either a method or a property read.
    return invoke(d, *id, Method | PropertyGet, args);
}

} // namespace vt::automation
