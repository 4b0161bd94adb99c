/*
 * Registers the control library once per process in a private data folder and wraps one control
 * instance so tests can call it by dispatch id and read its events in order. The Container
 * constructor creates the control, connects a sink that copies each event into events, attaches a
 * site that collects property-changed names in changed, and initialises it as new. Nothing moves
 * unless the Qt event loop runs, so every wait here goes through waitFor, which pumps events until
 * a predicate holds. ScriptedPeer is a loopback TCP server for one connection, and the free
 * functions find ports and start and watch external peers.
 */
#include "harness.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>

#include <cstdlib>
#include <mutex>

namespace vt::keltcp::test {

// call_once runs the registration once per process, and every later call returns the same text, so
// one failed registration makes every Container throw without a retry.
std::string registerOnce() {
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        // The static folder lives until the process exits, so the registry stays valid for all
        // controls. XDG_DATA_HOME is set before the tool starts so the child process inherits it.
        static QTemporaryDir data;
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        const QString lib = qEnvironmentVariable("KELTCP_LIB");
        const QString tool = qEnvironmentVariable("REGSVR32");
        if (lib.isEmpty() || tool.isEmpty()) {
            failure = "KELTCP_LIB and REGSVR32 must name the library and the registration tool";
            return;
        }
        QProcess p;
        p.start(tool, {"-s", lib});
        // A run past 30 s, a crash and a nonzero exit code all count as failure, with the tool's
        // standard error attached.
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit ||
            p.exitCode() != 0)
            failure = "regsvr32 failed: " + p.readAllStandardError().toStdString();
    });
    return failure;
}

Container::Container(bool userMode) {
    const std::string failure = registerOnce();
    if (!failure.empty())
        throw std::runtime_error(failure);
    auto created = com::createInstance(CLSID_kelTCP, automation::IID_IDispatch);
    if (!created)
        throw std::runtime_error(created.error().text);
    control_ = com::Ptr<automation::IDispatch>::adopt(
        static_cast<automation::IDispatch*>(created.value().detach()));
    auto source = control_.as<automation::IEventSource>(automation::IID_IEventSource);
    // onEvent sees e while its args are still empty, together with the live argument list, so it
    // can inspect by-reference kinds before the values are copied into e.args.
    auto sink = automation::makeEventSink([this](DISPID id, std::vector<Variant>& args) {
        Event e{id, {}};
        if (onEvent)
            onEvent(e, args);
        for (const auto& a : args)
            e.args.push_back(a.value());
        events.push_back(std::move(e));
    });
    source->Advise(DIID___kelTCP, sink.get());
    auto hosting = control_.as<automation::IControl>(automation::IID_IControl);
    // The sink captures this and the site keeps &changed, so a Container must stay at one address
    // while its control lives.
    hosting->SetSite(automation::makeSite(userMode, &changed).get());
    control_.as<automation::IPersistPropertyBag>(automation::IID_IPersistPropertyBag)->InitNew();
}

Container::~Container() {
    release();
}

// The control's reference is dropped at most once, and the destructor repeats the call harmlessly.
void Container::release() {
    if (!control_)
        return;
    control_ = nullptr;
}

// call, get and put each turn a failed result into runtime_error with its text, so a test stops at
// the failing call.
Variant Container::call(DISPID id, std::vector<Variant> args) {
    auto r = automation::invoke(control_.get(), id, automation::Method, args);
    if (!r)
        throw std::runtime_error(r.error().text);
    return r.value();
}

Variant Container::get(DISPID id) {
    auto r = automation::getProperty(control_.get(), id);
    if (!r)
        throw std::runtime_error(r.error().text);
    return r.value();
}

void Container::put(DISPID id, const Variant& v) {
    auto s = automation::putProperty(control_.get(), id, v);
    if (!s)
        throw std::runtime_error(s.error().text);
}

// The predicate is checked before the deadline, so a predicate that already holds returns true
// even with a zero timeout. Each round processes events for up to 20 ms and then sleeps 2 ms.
bool Container::waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

void Container::spin(std::chrono::milliseconds time) {
    // The predicate never holds, so this pumps events for the whole time.
    waitFor([] { return false; }, time);
}

// The scan starts at the first recorded event on every round, so an older event with the same id
// is found at once. Tests clear events first when they need a new one.
int Container::waitEvent(DISPID id, std::chrono::milliseconds timeout) {
    int found = -1;
    waitFor(
        [&] {
            for (std::size_t i = 0; i < events.size(); ++i)
                if (events[i].id == id) {
                    found = static_cast<int>(i);
                    return true;
                }
            return false;
        },
        timeout);
    return found;
}

std::vector<DISPID> Container::ids() const {
    std::vector<DISPID> out;
    for (const auto& e : events)
        out.push_back(e.id);
    return out;
}

// socket is the first accepted connection and is deleted by close. got accumulates every byte read
// so far.
struct ScriptedPeer::Impl {
    QTcpServer server;
    QTcpSocket* socket = nullptr;
    QByteArray got;
};

ScriptedPeer::ScriptedPeer() : d_(std::make_unique<Impl>()) {
    d_->server.listen(QHostAddress::LocalHost, static_cast<quint16>(freePort()));
}

ScriptedPeer::~ScriptedPeer() {
    close();
}

int ScriptedPeer::port() const {
    return d_->server.serverPort();
}

// Only the first pending connection is taken, and later ones stay pending until close clears
// socket.
bool ScriptedPeer::waitConnected(std::chrono::milliseconds timeout) {
    return Container::waitFor(
        [&] {
            if (!d_->socket && d_->server.hasPendingConnections())
                d_->socket = d_->server.nextPendingConnection();
            return d_->socket != nullptr;
        },
        timeout);
}

// With no connection the bytes are dropped silently.
void ScriptedPeer::send(const QByteArray& bytes) {
    if (!d_->socket)
        return;
    d_->socket->write(bytes);
    d_->socket->flush();
}

// The return value is everything received since the connection, not just the new bytes.
QByteArray ScriptedPeer::received() {
    if (d_->socket)
        d_->got += d_->socket->readAll();
    return d_->got;
}

QByteArray ScriptedPeer::waitReceived(const QByteArray& text, std::chrono::milliseconds timeout) {
    Container::waitFor([&] { return received().contains(text); }, timeout);
    return d_->got;
}

void ScriptedPeer::close() {
    if (d_->socket) {
        d_->socket->flush();
        d_->socket->disconnectFromHost();
        delete d_->socket;
        d_->socket = nullptr;
    }
}

// The counter wraps from 29999 back to 20000 and up to 1000 ports are tried, with 0 meaning none
// was found. The probe socket closes on return, so the port is only known to be free at that
// moment.
int freePort(bool udp) {
    // Below 32768: the control's ports are 16-bit signed Integers.
    static int next = 20000;
    for (int tries = 0; tries < 1000; ++tries) {
        const quint16 port = static_cast<quint16>(next++);
        if (next > 29999)
            next = 20000;
        if (udp) {
            QUdpSocket s;
            if (s.bind(QHostAddress::LocalHost, port))
                return port;
        } else {
            QTcpServer s;
            if (s.listen(QHostAddress::LocalHost, port))
                return port;
        }
    }
    return 0;
}

// Standard output is kept apart from standard error so readPeer sees only what the peer wrote to
// standard output.
std::unique_ptr<QProcess> startPeer(const QString& program, const QStringList& args) {
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::SeparateChannels);
    p->start(program, args);
    if (!p->waitForStarted(10000))
        throw std::runtime_error("cannot start " + program.toStdString());
    return p;
}

bool waitListening(int port, std::chrono::milliseconds timeout) {
    // Looks at the kernel's socket table: a probing connection would use up a one-shot peer.
    const QString local = QString(":%1 ").arg(port, 4, 16, QChar('0')).toUpper();
    return Container::waitFor(
        [&] {
            QFile f("/proc/net/tcp");
            if (!f.open(QIODevice::ReadOnly))
                return false;
            for (const QByteArray& line : f.readAll().split('\n')) {
                const QString l = QString::fromLatin1(line);
                if (l.contains(local) && l.section(' ', 3, 3, QString::SectionSkipEmpty) == "0A" &&
                    l.section(' ', 1, 1, QString::SectionSkipEmpty).endsWith(local.trimmed()))
                    return true;
            }
            return false;
        },
        timeout);
}

// The result can be longer than want, or shorter if time runs out.
QByteArray readPeer(QProcess& p, int want, std::chrono::milliseconds timeout) {
    QByteArray got;
    Container::waitFor(
        [&] {
            got += p.readAllStandardOutput();
            return got.size() >= want;
        },
        timeout);
    return got;
}

} // namespace vt::keltcp::test
