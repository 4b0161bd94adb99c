// The socket control kelTCP as its containers see it: identities, member and event dispatch
// ids, state numbers, and two small helpers for the local host questions. The control lives
// in libkelTCP.so (the system folder), is registered with regsvr32 and created by class id.
#pragma once

#include "outside/automation/dispatch.h"
#include "outside/com/com.h"

#include <cstdint>
#include <string>

namespace vt::keltcp {

using automation::DISPID;
using com::Guid;

// Identity.
inline constexpr Guid LIBID_ActiveX_kelTCP{
    0xC25E128E, 0x512C, 0x11D0, {0x80, 0xF9, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr Guid CLSID_kelTCP{
    0xFC0663D6, 0xC186, 0x11D0, {0xBF, 0xB5, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr Guid IID__kelTCP{
    0xFC0663D5, 0xC186, 0x11D0, {0xBF, 0xB5, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr Guid DIID___kelTCP{
    0xFC0663D7, 0xC186, 0x11D0, {0xBF, 0xB5, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr Guid CLSID_Properties{
    0xFC0663D9, 0xC186, 0x11D0, {0xBF, 0xB5, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr Guid IID__Properties{
    0xFC0663D8, 0xC186, 0x11D0, {0xBF, 0xB5, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr const char* ProgID_kelTCP = "ActiveX_kelTCP.kelTCP";
inline constexpr const char* ProgID_Properties = "ActiveX_kelTCP.Properties";
inline constexpr const char* kVersion = "kelTCP v3.01";

// Members of _kelTCP (properties: get and put under the same id).
namespace dispid {
constexpr DISPID PLocalHostName = 0x68030007;
constexpr DISPID PLocalIP = 0x68030006;
constexpr DISPID PLocalPort = 0x68030005;
constexpr DISPID PRemoteHostName = 0x68030004;
constexpr DISPID PRemoteIP = 0x68030003;
constexpr DISPID PRemotePort = 0x68030002;
constexpr DISPID PState = 0x68030001;
constexpr DISPID PErrorNum = 0x68030000;
constexpr DISPID MClose = 0x60030014;
constexpr DISPID MGetLocalHostName = 0x60030015;
constexpr DISPID MGetLocalHostIP = 0x60030016;
constexpr DISPID MGetLocalHostIPnth = 0x60030017; // (n: Integer by reference) -> String
constexpr DISPID MGetHostInfo = 0x60030018;       // (HostNameOrIPds: String) -> Integer
constexpr DISPID MConnect = 0x6003001A;
constexpr DISPID MConnectPOP = 0x6003001B; // (POPid, POPpw: String by reference)
constexpr DISPID MListen = 0x6003001D;     // -> Integer
constexpr DISPID MSend = 0x6003001E;       // (buffer: String by reference) -> Integer
constexpr DISPID MSendUDP = 0x6003001F;    // (ToIP: String, buffer: String by ref) -> Integer
constexpr DISPID MListenUDP = 0x60030020;  // -> Integer
constexpr DISPID MVersion = 0x60030021;    // -> String
} // namespace dispid

// Events of __kelTCP, raised into the container's sink with these ids.
namespace event {
constexpr DISPID EAccept = 1;      // (Port: Integer by reference, the control's PLocalPort)
constexpr DISPID EClose = 2;       // ()
constexpr DISPID EConnect = 3;     // ()
constexpr DISPID EConnectPOP = 4;  // (NumOfMessages: Integer by reference)
constexpr DISPID EError = 5;       // (ErrorNum: Long, ErrorDesc: String)
constexpr DISPID EDataArrival = 6; // (data: String by reference, BytesInBuffer: Long)
constexpr DISPID EHostInfo = 7;    // (HostName, ipds: String by reference)
} // namespace event

// Values of PState.
namespace state {
constexpr std::int16_t Idle = 0;
constexpr std::int16_t Connecting = 1;
constexpr std::int16_t Connected = 2;
constexpr std::int16_t LookingUp = 3;
constexpr std::int16_t Listening = 5;
constexpr std::int16_t UdpReceiving = 6;
constexpr std::int16_t Failed = 20;
} // namespace state

// The local host name through MGetLocalHostName of control ("" on failure).
inline std::string localHostName(automation::IDispatch* control) {
    auto r = automation::call(control, dispid::MGetLocalHostName);
    return r ? r->toString() : std::string();
}

// The n-th local address (from 0) through MGetLocalHostIPnth of control: "" past the last,
// "127.0.0.1" when the host's own name does not resolve.
inline std::string localHostIPnth(automation::IDispatch* control, std::int16_t n) {
    std::vector<automation::Variant> args{automation::Variant::ref(&n)};
    auto r = automation::invoke(control, dispid::MGetLocalHostIPnth, automation::Method, args);
    return r ? r->toString() : std::string();
}

} // namespace vt::keltcp
