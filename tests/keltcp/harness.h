// A container for the socket control in tests: registers libkelTCP.so with regsvr32 in a
// private component registry, creates the control by class id, calls it by dispatch id and
// records its events in order. Also small helpers for peers the tests start.
#pragma once

#include "keltcp/keltcp.h"
#include "outside/automation/control.h"

#include <QProcess>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vt::keltcp::test {

using automation::DISPID;
using automation::Variant;

// One event as the sink received it (argument values copied).
struct Event {
    DISPID id;
    std::vector<Variant> args;
    int number() const { return args.empty() ? 0 : *args[0].toInt32(); }
    std::string text(std::size_t i) const { return i < args.size() ? args[i].toString() : ""; }
};

// Registers the control library once per test program (KELTCP_LIB, REGSVR32 from the
// environment; the registry lives in a fresh XDG_DATA_HOME). Returns an error text or "".
std::string registerOnce();

class Container {
  public:
    // Creates kelTCP by class id, connects the sink, places it as a new instance.
    explicit Container(bool userMode = true);
    ~Container();

    automation::IDispatch* control() const { return control_.get(); }
    Variant call(DISPID id, std::vector<Variant> args = {});
    Variant get(DISPID id);
    void put(DISPID id, const Variant& v);
    std::int16_t state() { return *get(dispid::PState).toInt16(); }
    std::int16_t error() { return *get(dispid::PErrorNum).toInt16(); }

    // Runs the event loop until pred holds or timeout passes; returns pred().
    static bool waitFor(const std::function<bool()>& pred,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Runs the event loop for a while.
    static void spin(std::chrono::milliseconds time);
    // Waits for an event with id; returns its index or -1.
    int waitEvent(DISPID id, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Ids of the recorded events, in order.
    std::vector<DISPID> ids() const;
    // Drops the control (its last reference).
    void release();

    std::vector<Event> events;
    std::vector<std::string> changed;                           // property-changed notifications
    std::function<void(Event&, std::vector<Variant>&)> onEvent; // runs before recording

  private:
    com::Ptr<automation::IDispatch> control_;
};

// A scripted TCP peer on 127.0.0.1 (for replies the tests shape byte by byte).
class ScriptedPeer {
  public:
    ScriptedPeer();
    ~ScriptedPeer();
    int port() const;
    // Waits for the control to connect.
    bool waitConnected(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void send(const QByteArray& bytes);
    // Waits until what the control sent contains text; returns everything received so far.
    QByteArray waitReceived(const QByteArray& text,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));
    QByteArray received();
    void close();

  private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// A port on 127.0.0.1 that is free now.
int freePort(bool udp = false);
// Starts a program with arguments; waits until it runs.
std::unique_ptr<QProcess> startPeer(const QString& program, const QStringList& args);
// Waits until something accepts TCP connections on 127.0.0.1:port.
bool waitListening(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Reads what a peer wrote to its standard output until it holds want bytes or time runs out.
QByteArray readPeer(QProcess& p, int want,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace vt::keltcp::test
