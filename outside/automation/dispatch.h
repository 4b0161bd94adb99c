// Late-bound calls and events: a dispatch interface that maps member names to dispatch ids
// and calls members by id, the connection through which a control raises its events into the
// container's sink, and small helpers for both sides.
#pragma once

#include "outside/automation/variant.h"
#include "outside/com/com.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::automation {

using com::Guid;
using com::HRESULT;
using DISPID = std::int32_t;

// What a call asks of a member (may be combined, as a caller unsure of the member's kind does).
enum InvokeKind : int { Method = 1, PropertyGet = 2, PropertyPut = 4 };

constexpr DISPID DISPID_UNKNOWN = -1;
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200u);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = static_cast<HRESULT>(0x80040202u);

inline constexpr Guid IID_IDispatch{
    0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr Guid IID_IEventSource{
    0x7A3E5C10, 0x9B2D, 0x4F61, {0x8C, 0x0A, 0x5E, 0x1D, 0x2F, 0x3A, 0x4B, 0x01}};

// A late-bound interface. Arguments are given in declaration order (first argument first).
class IDispatch : public com::IUnknown {
  public:
    // The dispatch id of a member name (letter case ignored); DISP_E_UNKNOWNNAME if absent.
    virtual HRESULT GetIDsOfNames(std::string_view name, DISPID* id) = 0;
    // Calls member id; by-reference arguments may be changed; result may be null.
    virtual HRESULT Invoke(DISPID id, int kind, std::vector<Variant>& args, Variant* result) = 0;
};

// The control side of one event connection: the container connects one sink, a dispatch
// object whose Invoke receives each event by dispatch id (kind Method).
class IEventSource : public com::IUnknown {
  public:
    // Connects sink for the event interface eventIid (replacing an earlier sink);
    // CONNECT_E_CANNOTCONNECT when the control has no such event interface.
    virtual HRESULT Advise(const Guid& eventIid, IDispatch* sink) = 0;
    // Disconnects the sink; CONNECT_E_NOCONNECTION when none was connected.
    virtual HRESULT Unadvise() = 0;
};

// Member name and dispatch id, for GetIDsOfNames of a fixed member table.
struct DispatchName {
    std::string_view name;
    DISPID id;
};
// The id of name in table (letter case ignored), or DISPID_UNKNOWN.
DISPID findDispatchId(const std::vector<DispatchName>& table, std::string_view name);

// A sink whose events go to handler (id, arguments; by-reference arguments may be changed).
using EventHandler = std::function<void(DISPID, std::vector<Variant>&)>;
com::Ptr<IDispatch> makeEventSink(EventHandler handler);

// The control's side of its one connection: keeps the sink and raises events into it.
class EventConnection {
  public:
    HRESULT advise(IDispatch* sink);
    HRESULT unadvise();
    bool connected() const { return bool(sink_); }
    // Raises event id with args; nothing happens without a sink.
    void fire(DISPID id, std::vector<Variant>& args);

  private:
    com::Ptr<IDispatch> sink_;
};

// Container-side helpers; errors carry the HRESULT as their code.
// Calls id with args (by-reference ones may come back changed).
Result<Variant> invoke(IDispatch* d, DISPID id, int kind, std::vector<Variant>& args);
// Calls a method by id with by-value arguments.
Result<Variant> call(IDispatch* d, DISPID id, std::vector<Variant> args = {});
// Reads a property by id.
Result<Variant> getProperty(IDispatch* d, DISPID id);
// Writes a property by id.
Status putProperty(IDispatch* d, DISPID id, const Variant& value);
// The same by member name (looked up with GetIDsOfNames on every call).
Result<Variant> getProperty(IDispatch* d, std::string_view name);
Status putProperty(IDispatch* d, std::string_view name, const Variant& value);
Result<Variant> call(IDispatch* d, std::string_view name, std::vector<Variant> args = {});

} // namespace vt::automation
