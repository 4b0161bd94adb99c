// TCP connections of the control: connecting (lookup, connect, completion), the POP3 login
// dialogue, listening and accepting, sending, and the data and close handler.
#include "keltcp/control.h"

#include "keltcp/rules.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vt::keltcp {

namespace {
// Qt events, and with them the control's handlers, can run here, so callers check socket_ again
// afterwards.
void letEventsRun() {
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

int newStreamSocket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        // A port left in TIME_WAIT by an earlier connection may be bound again at once, as the
        // control's users expect of a fixed PLocalPort.
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    return fd;
}

bool bindAny(int fd, std::int16_t port) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // The port is stored as a signed 16-bit value: -1 becomes 65535, and 0 lets the system choose.
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    return ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
}

// How long a send may wait for room in the socket's buffer before it fails.
constexpr auto kSendWait = std::chrono::seconds(30);
} // namespace

// A previous socket is closed, a new one is bound to PLocalPort, and an asynchronous lookup of the
// remote host is started. Its result comes back later as MsgConnectLookup.
void KelTcp::MConnect() {
    state_ = 0;
    if (socket_ >= 0)
        MClose();
    socket_ = newStreamSocket();
    if (socket_ < 0) {
        // A failed socket() is reported as 1, not as a mapped errno.
        const int e = 1;
        MClose();
        setError(e);
        raiseError(e, "ConnectPart1 failed (SocketHandle=0)");
        return;
    }
    if (!bindAny(socket_, localPort_)) {
        const int e = wsaFromErrno(errno);
        MClose();
        setError(e);
        raiseError(e, "ConnectPart1 failed (bind failed)");
        return;
    }
    // A result of 0 means the lookup was started. The connection then completes later through the
    // message, so success here only clears the error.
    if (startLookup(remoteHostName_, MsgConnectLookup) == 0) {
        errorNum_ = 0;
        return;
    }
    const int e = 1;
    MClose();
    setError(e);
    raiseError(e, "ConnectPart1 failed");
}

void KelTcp::MConnectPOP(std::string& popId, std::string& popPw) {
    state_ = 0;
    if (socket_ >= 0)
        MClose();
    // popMode_ is set before connecting. connectDone then raises no EConnect, and each reply that
    // arrives goes to popDialogue.
    popMode_ = true;
    popUser_ = popId;
    popPassword_ = popPw;
    // Step 1 treats the server's greeting as the first reply, which is answered with USER.
    popStep_ = 1;
    reply_.clear();
    MConnect();
}

void KelTcp::connectDone(const SocketMessage& m) {
    // Any failure reported in the message becomes 10061, whatever its own code is.
    if (m.error() != 0 || socket_ < 0) {
        MClose();
        setError(10061);
        raiseError(10061, "ConnectPart3 failed (bad port?)");
        return;
    }
    state_ = state::Connected;
    // From here on, reads and the peer's close arrive as MsgData at eventHandler_, which leads to
    // dataOrClose.
    const int e = select_->select(socket_, eventHandler_, MsgData, NetRead | NetClose);
    if (e != 0) {
        MClose();
        state_ = state::Failed;
        setError(e);
        raiseError(e, "ConnectPart3 failed");
        return;
    }
    if (!popMode_) {
        errorNum_ = 0;
        raise(event::EConnect);
    }
}

std::int16_t KelTcp::MListen() {
    MClose();
    socket_ = newStreamSocket();
    if (socket_ < 0) {
        const int e = wsaFromErrno(errno);
        setError(e);
        raiseError(e, "listen socket failed");
        // On this path the result is forced to 1, whatever e is.
        errorNum_ = 1;
        return 1;
    }
    if (!bindAny(socket_, localPort_)) {
        const int e = wsaFromErrno(errno);
        setError(e);
        raiseError(e, "listen bind failed");
        return errorNum_;
    }
    // A backlog of 1 is used, because the listener is closed after its first connection.
    if (::listen(socket_, 1) != 0) {
        const int e = wsaFromErrno(errno);
        setError(e);
        raiseError(e, "listen failed");
        return errorNum_;
    }
    state_ = state::Listening;
    // Incoming connections arrive as MsgIncoming at listenHandler_ and are handled by accepted.
    const int e = select_->select(socket_, listenHandler_, MsgIncoming, NetAccept);
    if (e != 0) {
        state_ = state::Failed;
        setError(e);
        raiseError(e, "listen WSAAsyncSelect failed");
        return errorNum_;
    }
    errorNum_ = 0;
    return 0;
}

void KelTcp::accepted(const SocketMessage& m) {
    if (m.error() != 0 || socket_ < 0) {
        MClose();
        setError(10053);
        raiseError(10053, "Accept failed");
        return;
    }
    // EAccept gets a reference to localPort_ before the accept, so its handler can change the
    // control's state.
    raise(event::EAccept, {Variant::ref(&localPort_)});
    sockaddr_in peer{};
    socklen_t peerLen = sizeof peer;
    // The listener is kept in a local variable, because handlers run during raise may replace
    // socket_.
    const int listener = socket_;
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerLen,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && socket_ == listener)
            return; // nobody waiting any more (a repeated notification): keep listening
        MClose();
        setError(10053);
        raiseError(10053, "accept failed");
        return;
    }
    // Only one connection is served: the listener closes once a connection has been accepted.
    closeSocket(listener); // its result does not matter
    socket_ = -1;
    letEventsRun();
    // If a handler that ran during the event processing opened another socket, the new connection
    // is dropped and the handler's socket is kept.
    if (socket_ >= 0) {
        // Something else took over the control meanwhile: the accepted connection has no place.
        ::close(fd);
        return;
    }
    socket_ = fd;
    state_ = state::Connected;
    const int e = select_->select(socket_, eventHandler_, MsgData, NetRead | NetClose);
    if (e != 0) {
        state_ = state::Failed;
        setError(e);
        raiseError(e, "WSAASyncSelect failed");
        MClose();
        return;
    }
    remotePort_ = static_cast<std::int16_t>(ntohs(peer.sin_port));
    remoteIP_ = dotted(peer.sin_addr.s_addr);
    // No reverse lookup is done: the host name is just the peer's dotted address.
    remoteHostName_ = remoteIP_;
    errorNum_ = 0;
    raise(event::EConnect);
}

int KelTcp::sendAll(int fd, const std::string& bytes) {
    // Sent whole: in pieces of the 1024-byte transfer buffer, waiting (with events running)
    // while the socket's buffer is full.
    std::size_t done = 0;
    // A single deadline covers the whole send, not each piece.
    const auto deadline = std::chrono::steady_clock::now() + kSendWait;
    while (done < bytes.size()) {
        const std::size_t piece = std::min<std::size_t>(1024, bytes.size() - done);
        const ssize_t n = ::send(fd, bytes.data() + done, piece, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // EAGAIN, EWOULDBLOCK, EINTR, and a send of 0 bytes all lead to a wait and a retry. Any
        // other error ends the send with its mapped number.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return wsaFromErrno(errno);
        if (std::chrono::steady_clock::now() >= deadline)
            return 10035;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 50);
        letEventsRun();
        // Handlers running during the wait may close or replace the socket.
        if (socket_ != fd)
            return 10038; // closed while waiting
    }
    return 0;
}

std::int16_t KelTcp::MSend(std::string& buffer) {
    // A send started by a handler while another send is waiting is refused with 1.
    if (bufferLocked_) {
        errorNum_ = 1;
        return 1;
    }
    bufferLocked_ = true;
    int d = 0;
    // Sending from a copy means that changes made to buffer by handlers during the wait do not
    // change what is sent.
    const std::string bytes = buffer;
    if (socket_ < 0) {
        d = 1;
        raiseError(1, "bad SocketHandle [NIL] in MSend");
    } else {
        d = sendAll(socket_, bytes);
        letEventsRun();
        if (d != 0)
            raiseError(d, "SOCKET_ERROR in MSend");
    }
    bufferLocked_ = false;
    // Every path, including success (d is 0), records d as the control's error.
    setError(d);
    return errorNum_;
}

void KelTcp::dataOrClose(const SocketMessage& m) {
    closeDropped_ = false;
    receive(m);
    // A close that came while the handler ran was dropped with the busy flag, and a closed
    // connection sends nothing more that could bring it back: it is handled now, not never.
    if (closeDropped_ && state_ == state::Connected && !busy_) {
        // The dropped close is rebuilt from the same message fields, with NetClose as its event.
        SocketMessage closed(m.source, m.ticket, m.message, m.wParam, NetClose);
        receive(closed);
    }
}

void KelTcp::receive(const SocketMessage& m) {
    // busy_ stays set for the whole handling and is cleared on every return.
    busy_ = true;
    if (m.netEvent() == NetClose) {
        MClose();
        setError(10053);
        raiseError(10053, "Connection Lost");
        busy_ = false;
        return;
    }
    const int fd = socket_;
    if (fd < 0) {
        busy_ = false;
        return;
    }
    if (m.error() != 0) {
        setError(m.error());
        raiseError(m.error(), "received garbled TCP packet");
        busy_ = false;
        return;
    }
    // At most 1024 bytes are read for each notification.
    std::string received(1024, '\0');
    const ssize_t n = ::recv(fd, received.data(), received.size(), MSG_DONTWAIT);
    // The socket is re-enabled right after the read and before any event is raised.
    select_->reenable(fd);
    byteCount_ = n < 0 ? 0 : static_cast<int>(n);
    // When the peer has closed (0) or the read failed, byteCount_ is 0 and nothing is raised.
    if (n < 1) {
        busy_ = false;
        return;
    }
    errorNum_ = 0;
    std::string data = received.substr(0, static_cast<std::size_t>(n));
    if (!popMode_)
        raise(event::EDataArrival, {Variant::ref(&data), Variant(static_cast<std::int32_t>(n))});
    else
        popDialogue(data, static_cast<int>(n));
    busy_ = false;
}

void KelTcp::popDialogue(const std::string& data, int n) {
    PopTurn t = popTurn(popStep_, reply_, data, n, popUser_, popPassword_);
    // The step and the partial reply are stored before acting, so the next piece continues from
    // this turn.
    popStep_ = t.step;
    reply_ = t.reply;
    if (t.action == PopAction::Fail) {
        errorNum_ = 1;
        raiseError(1, "unexpected reply from POP3: " + reply_);
        std::string quit = t.command;
        (void)MSend(quit); // the dialogue's sends are not checked
        MClose();
        return;
    }
    if (t.action == PopAction::Wait)
        return;
    // A handler may have closed the socket while the dialogue's events ran.
    if (socket_ < 0) {
        MClose();
        return;
    }
    std::string command = t.command;
    if (t.action == PopAction::Send) {
        (void)MSend(command);
    } else if (t.action == PopAction::Count) {
        (void)MSend(command);
        letEventsRun();
        // The count is cut to 16 bits, so counts above 32767 do not fit.
        std::int16_t count = static_cast<std::int16_t>(t.messages);
        raise(event::EConnectPOP, {Variant::ref(&count)});
    }
    // Send, Count and None turns all report the reply text and its byte count, including any piece
    // that was stored earlier.
    raise(event::EDataArrival,
          {Variant::ref(&reply_), Variant(static_cast<std::int32_t>(t.bytes))});
}

} // namespace vt::keltcp
