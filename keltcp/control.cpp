// The control's lifecycle, properties, closing, notification routing, host information and
// datagrams. TCP connections and the POP3 dialogue are in tcp.cpp.
#include "keltcp/control.h"

#include "keltcp/rules.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vt::keltcp {

namespace {
// The largest IPv4 datagram payload: what the socket layer reports as its maximum.
constexpr std::uint32_t kMaxDatagram = 65507;

// Pending Qt events, socket notifications among them, run inside this call. Callers must therefore
// already have put the control in its new state.
void letEventsRun() {
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}
} // namespace

// The two handlers and the poller are Qt children of root_, so they are destroyed with it. Their
// onMessage lambdas route into this object.
KelTcp::KelTcp() : root_(std::make_unique<QObject>()) {
    root_->setObjectName("kelTCP");
    eventHandler_ = new HandlerObject("EventHandler", root_.get());
    listenHandler_ = new HandlerObject("ListenHandler", root_.get());
    select_ = new AsyncSelect(root_.get());
    eventHandler_->onMessage = [this](const SocketMessage& m) { onEventHandler(m); };
    listenHandler_->onMessage = [this](const SocketMessage& m) { onListenHandler(m); };
    // Socket layer start-up: it fails only when no event poller can be made.
    if (select_->ready()) {
        maxDatagram_ = kMaxDatagram;
        errorNum_ = 0;
    } else {
        maxDatagram_ = 0;
        errorNum_ = 10091;
    }
    bufferLocked_ = false;
    lookup_ = 0;
    socket_ = -1;
    popMode_ = false;
    busy_ = false;
    state_ = 0;
}

// onEvent is cleared before terminate, so the MClose inside it raises no EClose toward a sink that
// may be gone.
KelTcp::~KelTcp() {
    // No events from a control that is being destroyed without terminate().
    onEvent = nullptr;
    terminate();
}

// terminated_ is set only after MClose, so events raised by that close still go out. State and
// error are zeroed afterwards, which overwrites the error 1 of a failed close.
void KelTcp::terminate() {
    if (terminated_)
        return;
    MClose();
    terminated_ = true;
    state_ = 0;
    errorNum_ = 0;
}

void KelTcp::initNew() {
    localHostName_ = "127.0.0.1";
    localIP_ = "127.0.0.1";
    localPort_ = 0;
    remoteHostName_.clear();
    remoteIP_ = "0.0.0.0";
    remotePort_ = 0;
    state_ = 0;
    errorNum_ = 0;
}

// Numbers are read as 32-bit and truncated to 16 bits, and a missing or unconvertible value reads
// as 0. For example, a stored 70000 loads as 70000 − 65536 = 4464.
void KelTcp::load(const automation::PropertyBag& bag) {
    auto text = [&](const char* name, const char* def) { return bag.read(name, def).toString(); };
    auto number = [&](const char* name) {
        auto v = bag.read(name, std::int16_t{0}).toInt32();
        return static_cast<std::int16_t>(v ? *v : 0);
    };
    localHostName_ = text("PLocalHostName", "127.0.0.1");
    localIP_ = text("PLocalIP", "127.0.0.1");
    localPort_ = number("PLocalPort");
    remoteHostName_ = text("PRemoteHostName", "");
    remoteIP_ = text("PRemoteIP", "0.0.0.0");
    remotePort_ = number("PRemotePort");
    state_ = number("PState");
    errorNum_ = number("PErrorNum");
}

// Each write passes the same default that load falls back to, so the two stay in step.
void KelTcp::save(automation::PropertyBag& bag) const {
    bag.write("PLocalHostName", localHostName_, "127.0.0.1");
    bag.write("PLocalIP", localIP_, "127.0.0.1");
    bag.write("PLocalPort", localPort_, std::int16_t{0});
    bag.write("PRemoteHostName", remoteHostName_, "");
    bag.write("PRemoteIP", remoteIP_, "0.0.0.0");
    bag.write("PRemotePort", remotePort_, std::int16_t{0});
    bag.write("PState", state_, std::int16_t{0});
    bag.write("PErrorNum", errorNum_, std::int16_t{0});
}

// Only consults the user-mode callback and discards its answer; no stored value changes.
void KelTcp::readOnly() const {
    // Read-only to clients at design time and at run time alike: the value stays, no error.
    if (ambientUserMode)
        (void)ambientUserMode();
}

void KelTcp::setPLocalPort(std::int16_t v) {
    localPort_ = v;
    if (onPropertyChanged)
        onPropertyChanged("PLocalPort");
}

void KelTcp::setPRemoteHostName(const std::string& v) {
    remoteHostName_ = v;
    if (onPropertyChanged)
        onPropertyChanged("PRemoteHostName");
}

void KelTcp::setPRemotePort(std::int16_t v) {
    remotePort_ = v;
    if (onPropertyChanged)
        onPropertyChanged("PRemotePort");
}

// Arguments are passed by value into a vector the handler may modify. Without onEvent the event is
// silently dropped.
void KelTcp::raise(automation::DISPID id, std::vector<Variant> args) {
    if (onEvent)
        onEvent(id, args);
}

void KelTcp::raiseError(int number, const std::string& text) {
    raise(event::EError, {Variant(static_cast<std::int32_t>(number)), Variant(text)});
}

// The poller forgets the descriptor before it is closed, since the number can be reused by the
// next socket.
void KelTcp::closeSocket(int fd) {
    select_->forget(fd);
    ::close(fd);
}

// Every field is reset before anything can run, so handlers reached through letEventsRun or EClose
// see a closed control. A failed close sets error 1 and raises no EClose. The final letEventsRun
// runs even when no socket was open.
void KelTcp::MClose() {
    const int fd = socket_;
    const std::uint32_t lookup = lookup_;
    state_ = 0;
    socket_ = -1;
    lookup_ = 0;
    bufferLocked_ = false;
    popMode_ = false;
    busy_ = false;
    closeDropped_ = false;
    if (lookup)
        resolver_.cancel(lookup);
    errorNum_ = 0;
    if (fd >= 0) {
        select_->forget(fd);
        const int rc = ::close(fd);
        letEventsRun();
        if (rc != 0)
            errorNum_ = 1;
        else
            raise(event::EClose);
    }
    letEventsRun();
}

// Socket notifications are checked by their ticket in the poller. Lookup replies must carry the
// current lookup_ handle, and after MClose that handle is 0.
bool KelTcp::stale(const SocketMessage& m) const {
    // A notification of a closed socket or a cancelled lookup must not act on what replaced it.
    if (m.source == SocketMessage::Socket)
        return !select_->live(m.ticket);
    return m.wParam != lookup_;
}

namespace {
// Counts a notification being handled; tells the owner when the last one ends.
class Handling {
  public:
    // Nested handling only increments depth, so the owner's idle function runs just when the
    // outermost notification ends.
    Handling(int& depth, const std::function<void()>& idle) : depth_(depth), idle_(idle) {
        ++depth_;
    }
    ~Handling() {
        if (--depth_ == 0 && idle_) {
            // The copy keeps the callable alive while it runs, even if the owner's member is
            // reassigned during the call.
            auto idle = idle_; // the call may replace the owner's function
            idle();
        }
    }

  private:
    int& depth_;
    const std::function<void()>& idle_;
};
} // namespace

// Stale messages return before Handling, so they never count as handling. Each message acts only
// in its matching state. While a data handler is busy, data notifications are dropped, and a close
// is only recorded in closeDropped_.
void KelTcp::onEventHandler(const SocketMessage& m) {
    if (stale(m))
        return;
    Handling handling(depth_, onIdle);
    switch (m.message) {
    case MsgConnectDone:
        if (state_ == state::Connecting)
            connectDone(m);
        break;
    case MsgDatagram:
        if (state_ == state::UdpReceiving && !busy_)
            datagram(m);
        break;
    case MsgHostInfo:
    case MsgConnectLookup:
        if (state_ == state::LookingUp)
            lookupDone(m);
        break;
    case MsgData:
        if (state_ == state::Connected && !busy_)
            dataOrClose(m);
        else if (state_ == state::Connected && m.netEvent() == NetClose)
            closeDropped_ = true; // the close is told once the running handler ends
        break;
    default:
        break;
    }
}

void KelTcp::onListenHandler(const SocketMessage& m) {
    if (stale(m))
        return;
    Handling handling(depth_, onIdle);
    if (m.message == MsgIncoming && state_ == state::Listening)
        accepted(m);
}

// ---- Host information ----

std::string KelTcp::MGetLocalHostName() {
    auto name = localHostName();
    if (!name) {
        errorNum_ = 1;
        return {};
    }
    errorNum_ = 0;
    return *name;
}

// Index 0 is held in a local because the nth variant takes its index by reference.
std::string KelTcp::MGetLocalHostIP() {
    std::int16_t n = 0;
    return MGetLocalHostIPnth(n);
}

std::string KelTcp::MGetLocalHostIPnth(std::int16_t& n) {
    const std::string name = MGetLocalHostName();
    int err = 0;
    auto entry = lookupByName(name, &err);
    if (!entry) {
        errorNum_ = 1;
        return "127.0.0.1";
    }
    errorNum_ = 0;
    return addressFromEntry(entry, n);
}

// Only one lookup runs at a time. A pending one is cancelled first, and its claim on the shared
// transfer buffer is released. Text that inet_addr cannot read as a dotted address is resolved by
// name, and anything else is resolved by address. A resolver handle of 0 means failure and returns
// 10055.
std::int16_t KelTcp::startLookup(const std::string& host, int message) {
    if (lookup_) {
        // The cancelled lookup no longer needs the transfer buffer.
        resolver_.cancel(lookup_);
        lookup_ = 0;
        bufferLocked_ = false;
    }
    if (host.empty()) {
        errorNum_ = 1;
        return 1;
    }
    const in_addr_t address = inet_addr(host.c_str());
    if (bufferLocked_) {
        errorNum_ = 1;
        return 1;
    }
    bufferLocked_ = true;
    state_ = state::LookingUp;
    const std::uint32_t handle = address == INADDR_NONE
                                     ? resolver_.byName(host, eventHandler_, message)
                                     : resolver_.byAddress(address, eventHandler_, message);
    if (!handle) {
        state_ = state::Failed;
        bufferLocked_ = false;
        errorNum_ = 10055;
        return errorNum_;
    }
    lookup_ = handle;
    errorNum_ = 0;
    return 0;
}

std::int16_t KelTcp::MGetHostInfo(const std::string& hostNameOrIPds) {
    return startLookup(hostNameOrIPds, MsgHostInfo);
}

// lookup_ is cleared before anything is raised, so a reply arriving later for the same handle is
// stale. A result with neither a name nor an address counts as unresolved.
void KelTcp::lookupDone(const SocketMessage& m) {
    std::optional<HostEntry> entry;
    const bool taken = resolver_.take(lookup_, &entry);
    lookup_ = 0;
    std::string name, address;
    if (taken && m.error() == 0) {
        name = hostNameFromEntry(entry);
        address = addressFromEntry(entry, 0);
    }
    bufferLocked_ = false;
    if (!taken || m.error() != 0 || (name.empty() && address.empty())) {
        errorNum_ = 1;
        raiseError(1, "HostName not resolved (Timeout?)");
        MClose();
        return;
    }
    if (m.message == MsgHostInfo) {
        errorNum_ = 0;
        // The by-reference variants point at locals and are valid only during the event call.
        raise(event::EHostInfo, {Variant::ref(&name), Variant::ref(&address)});
        return;
    }
    // The lookup of MConnect: connect to what it found.
    remoteIP_ = address;
    remoteHostName_ = name;
    if (socket_ < 0) {
        MClose();
        return;
    }
    int e = 0;
    state_ = state::Connecting;
    // Connect notifications are registered before the non-blocking connect, so its completion is
    // reported. A refused connect re-registers with no events to stop them.
    if (select_->select(socket_, eventHandler_, MsgConnectDone, NetConnect) != 0) {
        state_ = state::Failed;
        e = 1;
    } else {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(remotePort_));
        to.sin_addr.s_addr = inet_addr(remoteIP_.c_str());
        if (::connect(socket_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
            errno != EINPROGRESS && errno != EWOULDBLOCK) {
            e = wsaFromErrno(errno);
            state_ = state::Failed;
            (void)select_->select(socket_, eventHandler_, MsgConnectDone, 0);
        }
    }
    setError(e);
    if (e != 0) {
        popMode_ = false;
        MClose();
        raiseError(e, "ConnectPart2 failed");
        // MClose zeroed errorNum_ and the error handler may have changed it, so e is stored again
        // last.
        setError(e);
    }
}

// ---- Datagrams ----

std::int16_t KelTcp::MListenUDP() {
    popMode_ = false;
    busy_ = false;
    if (socket_ >= 0)
        MClose();
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // errno is saved at once, because letEventsRun can run code that changes it.
    const int created = errno;
    letEventsRun();
    int e = 0;
    if (socket_ < 0) {
        e = wsaFromErrno(created);
        MClose();
        raiseError(e, "MListenUDP Socket failed");
    } else {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        // The signed port is reinterpreted as unsigned, so −1 binds to port 65535.
        local.sin_port = htons(static_cast<std::uint16_t>(localPort_));
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            e = wsaFromErrno(errno);
            MClose();
            raiseError(e, "MListenUDP bind failed");
        } else {
            // The state is set before the poller is armed, so the first datagram notification
            // finds UdpReceiving.
            state_ = state::UdpReceiving;
            e = select_->select(socket_, eventHandler_, MsgDatagram, NetRead);
            if (e != 0) {
                MClose();
                raiseError(e, "MListenUDP WSAAsyncSelect failed");
            }
        }
    }
    setError(e);
    return static_cast<std::int16_t>(e);
}

std::int16_t KelTcp::MSendUDP(const std::string& toIP, std::string& buffer) {
    int r = 0;
    if (socket_ < 0) {
        // With no socket, one is opened on port 0, which lets the system pick, and property
        // listeners are told of the change.
        setPLocalPort(0);
        r = MListenUDP();
    }
    // The limit check uses >=, so at most 65506 bytes can be sent. A limit of 0 disables the
    // check.
    if ((maxDatagram_ != 0 && buffer.size() >= maxDatagram_) || r != 0) {
        errorNum_ = 1;
        return 1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(remotePort_));
    // With no address given, the remote host name is used, but it must be dotted text; a host name
    // gives INADDR_NONE and the send is refused. The port is always remotePort_.
    to.sin_addr.s_addr = inet_addr((toIP.empty() ? remoteHostName_ : toIP).c_str());
    if (to.sin_addr.s_addr == INADDR_NONE) {
        errorNum_ = 1;
        raiseError(1, "MSendUDP bad IP address");
        return 1;
    }
    if (socket_ < 0) {
        errorNum_ = 1;
        raiseError(1, "MSendUDP bad socket (NIL)");
        return 1;
    }
    if (::sendto(socket_, buffer.data(), buffer.size(), MSG_NOSIGNAL,
                 reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        errorNum_ = -1;
        raiseError(-1, "MSendUDP SOCKET_ERROR");
        return -1;
    }
    errorNum_ = 0;
    return 0;
}

void KelTcp::datagram(const SocketMessage& m) {
    // busy_ makes onEventHandler ignore further datagram notifications while this one and its
    // EDataArrival handler run. Each return below clears it.
    busy_ = true;
    const int fd = socket_;
    if (fd < 0) {
        busy_ = false;
        return;
    }
    if (m.error() != 0) {
        setError(m.error());
        raiseError(m.error(), "received garbled UDP packet");
        busy_ = false;
        return;
    }
    std::string received(1024, '\0');
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    // A datagram longer than the receive area is reported with its first 1024 bytes.
    const ssize_t n = ::recvfrom(fd, received.data(), received.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromLen);
    const int why = errno;
    // Re-armed right after the read, so the next datagram produces a new notification.
    select_->reenable(fd);
    if (n < 0 && (why == EAGAIN || why == EWOULDBLOCK)) {
        busy_ = false; // a notification whose datagram was already taken
        return;
    }
    byteCount_ = n < 0 ? 0 : static_cast<int>(n);
    remoteIP_ = dotted(from.sin_addr.s_addr);
    remoteHostName_ = remoteIP_;
    // An empty datagram still updates the sender's address but raises no event.
    if (n < 1) {
        busy_ = false;
        return;
    }
    errorNum_ = 0;
    std::string data = received.substr(0, static_cast<std::size_t>(n));
    raise(event::EDataArrival, {Variant::ref(&data), Variant(static_cast<std::int32_t>(n))});
    busy_ = false;
}

} // namespace vt::keltcp
