// The socket control's own object: properties, methods and event raising as the component
// wrapper and direct C++ callers use them. One instance owns at most one socket; everything
// runs on the thread that made it, notifications arrive through its event loop.
#pragma once

#include "keltcp/keltcp.h"
#include "keltcp/notifier.h"
#include "outside/automation/control.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vt::keltcp {

using automation::Variant;

// Message numbers of the notification routing.
constexpr int MsgConnectDone = 0x200;   // EventHandler: connect completed
constexpr int MsgIncoming = 0x200;      // ListenHandler: incoming connection
constexpr int MsgDatagram = 0x201;      // EventHandler: datagram readable
constexpr int MsgHostInfo = 0x202;      // EventHandler: lookup for MGetHostInfo finished
constexpr int MsgData = 0x204;          // EventHandler: data readable or connection closed
constexpr int MsgConnectLookup = 0x205; // EventHandler: lookup for MConnect finished

class KelTcp {
  public:
    // Creation: starts the socket layer, no socket, state 0, new-instance property values.
    KelTcp();
    // Termination when terminate() was not called.
    ~KelTcp();
    KelTcp(const KelTcp&) = delete;
    KelTcp& operator=(const KelTcp&) = delete;

    // Receives every event (event id, arguments; by-reference arguments may be changed).
    std::function<void(automation::DISPID, std::vector<Variant>&)> onEvent;
    // Told the name of a property changed through its setter.
    std::function<void(std::string_view)> onPropertyChanged;
    // The container's ambient user mode (run time true), consulted by the ignored setters.
    std::function<bool()> ambientUserMode;

    // Lifecycle.
    void initNew();                                // properties to new-instance values
    void load(const automation::PropertyBag& bag); // all eight, with defaults
    void save(automation::PropertyBag& bag) const; // all eight, defaults omitted
    void terminate();                              // MClose (EClose if open), state/error 0

    // Properties (getters; setters of the read-only five keep the value).
    std::string PLocalHostName() const { return localHostName_; }
    std::string PLocalIP() const { return localIP_; }
    std::int16_t PLocalPort() const { return localPort_; }
    std::string PRemoteHostName() const { return remoteHostName_; }
    std::string PRemoteIP() const { return remoteIP_; }
    std::int16_t PRemotePort() const { return remotePort_; }
    std::int16_t PState() const { return state_; }
    std::int16_t PErrorNum() const { return errorNum_; }
    void setPLocalHostName(const std::string&) { readOnly(); }
    void setPLocalIP(const std::string&) { readOnly(); }
    void setPLocalPort(std::int16_t v);
    void setPRemoteHostName(const std::string& v);
    void setPRemoteIP(const std::string&) { readOnly(); }
    void setPRemotePort(std::int16_t v);
    void setPState(std::int16_t) { readOnly(); }
    void setPErrorNum(std::int16_t) { readOnly(); }

    // Methods.
    void MClose();
    std::string MGetLocalHostName();
    std::string MGetLocalHostIP();
    std::string MGetLocalHostIPnth(std::int16_t& n);
    std::int16_t MGetHostInfo(const std::string& hostNameOrIPds);
    void MConnect();
    void MConnectPOP(std::string& popId, std::string& popPw);
    std::int16_t MListen();
    std::int16_t MSend(std::string& buffer);
    std::int16_t MSendUDP(const std::string& toIP, std::string& buffer);
    std::int16_t MListenUDP();
    std::string MVersion() const { return kVersion; }

    // True while a notification is being handled: the control must outlive that.
    bool handling() const { return depth_ > 0; }
    // Called when the handling of notifications ends (the owner may end the control then,
    // from the event loop).
    std::function<void()> onIdle;

    // The hidden handler objects (children of the control's own object tree).
    QObject* eventHandler() const { return eventHandler_; }
    QObject* listenHandler() const { return listenHandler_; }

  private:
    void readOnly() const;
    void raise(automation::DISPID id, std::vector<Variant> args = {});
    void raiseError(int number, const std::string& text);
    void setError(int e) { errorNum_ = static_cast<std::int16_t>(e); }
    void closeSocket(int fd);
    std::int16_t startLookup(const std::string& host, int message);
    void onEventHandler(const SocketMessage& m);
    void onListenHandler(const SocketMessage& m);
    void lookupDone(const SocketMessage& m);
    void connectDone(const SocketMessage& m);
    void accepted(const SocketMessage& m);
    void dataOrClose(const SocketMessage& m);
    void receive(const SocketMessage& m);
    void datagram(const SocketMessage& m);
    void popDialogue(const std::string& data, int n);
    int sendAll(int fd, const std::string& bytes);
    bool stale(const SocketMessage& m) const;

    // Properties.
    std::string localHostName_ = "127.0.0.1";
    std::string localIP_ = "127.0.0.1";
    std::int16_t localPort_ = 0;
    std::string remoteHostName_;
    std::string remoteIP_ = "0.0.0.0";
    std::int16_t remotePort_ = 0;
    std::int16_t state_ = 0;
    std::int16_t errorNum_ = 0;

    // Internal fields.
    int socket_ = -1;               // the one socket in use; -1 = none
    std::uint32_t lookup_ = 0;      // pending lookup; 0 = none
    bool bufferLocked_ = false;     // the transfer buffer is held by a lookup or MSend
    std::uint32_t maxDatagram_ = 0; // largest datagram MSendUDP sends; 0 = no limit
    int byteCount_ = 0;             // bytes of the last receipt
    bool busy_ = false;             // a data notification is being handled
    bool closeDropped_ = false;     // the connection's close came while busy_ was set
    bool popMode_ = false;
    std::string popUser_, popPassword_;
    std::string reply_;
    int popStep_ = 0;
    bool terminated_ = false;
    int depth_ = 0; // notifications being handled (nested through the event loop)

    std::unique_ptr<QObject> root_;
    HandlerObject* eventHandler_ = nullptr;
    HandlerObject* listenHandler_ = nullptr;
    AsyncSelect* select_ = nullptr;
    Resolver resolver_;
};

} // namespace vt::keltcp
