// TCP through the control against real peers: socat as server and as client, and a scripted
// peer where the bytes must be shaped. Runs in its own network namespace.
#include "harness.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vt::keltcp::test {
namespace {

using namespace std::chrono_literals;

// Connects c to a socat server on port through a name lookup; returns the server.
std::unique_ptr<QProcess> connectToSocat(Container& c, int port, const char* host = "localhost") {
    // The server process is returned so that the caller decides how long it lives.
    auto peer =
        startPeer("socat", {QString("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(port), "STDIO"});
    // Waiting until the port listens keeps the connect from racing ahead of socat's bind.
    EXPECT_TRUE(waitListening(port));
    c.put(dispid::PRemoteHostName, host);
    c.put(dispid::PRemotePort, port);
    c.call(dispid::MConnect);
    // Right after MConnect the control is still looking up the name, so the connection completes
    // later and EConnect must be awaited.
    EXPECT_EQ(c.state(), state::LookingUp);
    EXPECT_GE(c.waitEvent(event::EConnect), 0);
    return peer;
}

// Connects the control to a scripted peer on this computer.
void connectToPeer(Container& c, ScriptedPeer& peer) {
    // This helper uses ASSERT, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test when
    // the peer never connects.
    c.put(dispid::PRemoteHostName, "localhost");
    c.put(dispid::PRemotePort, peer.port());
    c.call(dispid::MConnect);
    ASSERT_TRUE(peer.waitConnected());
    ASSERT_GE(c.waitEvent(event::EConnect), 0);
}

TEST(Tcp, ConnectSendReceiveAndPeerClose) {
    Container c;
    const int port = freePort();
    auto peer = connectToSocat(c, port);
    EXPECT_EQ(c.ids(), std::vector<DISPID>{event::EConnect});
    EXPECT_EQ(c.state(), state::Connected);
    EXPECT_EQ(c.get(dispid::PRemoteIP).toString(), "127.0.0.1");
    EXPECT_EQ(c.get(dispid::PRemoteHostName).toString(), "localhost");

    peer->write("hello\n");
    ASSERT_GE(c.waitEvent(event::EDataArrival), 0);
    EXPECT_EQ(c.events.back().text(0), "hello\n");
    // args[1] carries the byte count, which is 6 for "hello\n".
    EXPECT_EQ(*c.events.back().args[1].toInt32(), 6);

    std::string ping = "ping\n";
    EXPECT_EQ(*c.call(dispid::MSend, {Variant::ref(&ping)}).toInt32(), 0);
    EXPECT_EQ(readPeer(*peer, 5), "ping\n");
    // Longer than the 1024-byte transfer buffer: sent whole.
    std::string big(5000, 'x');
    // A letter every 100 bytes makes a reordered or dropped piece show up in the comparison.
    for (std::size_t i = 0; i < big.size(); i += 100)
        big[i] = static_cast<char>('a' + (i / 100) % 26);
    EXPECT_EQ(*c.call(dispid::MSend, {Variant::ref(&big)}).toInt32(), 0);
    EXPECT_EQ(readPeer(*peer, 5000), QByteArray::fromStdString(big));

    c.events.clear();
    peer->closeWriteChannel(); // socat ends the connection
    // The control raises EClose and then EError 10053 "Connection Lost", and returns to state 0.
    ASSERT_GE(c.waitEvent(event::EError), 0);
    ASSERT_EQ(c.ids(), (std::vector<DISPID>{event::EClose, event::EError}));
    EXPECT_EQ(c.events[1].number(), 10053);
    EXPECT_EQ(c.events[1].text(1), "Connection Lost");
    EXPECT_EQ(c.state(), 0);
    EXPECT_EQ(c.error(), 10053);

    // Sending without a socket is reported and leaves the control usable.
    c.events.clear();
    // MSend on a closed control returns 1 and raises a single error naming the missing handle.
    EXPECT_EQ(*c.call(dispid::MSend, {Variant::ref(&ping)}).toInt32(), 1);
    ASSERT_EQ(c.events.size(), 1u);
    EXPECT_EQ(c.events[0].text(1), "bad SocketHandle [NIL] in MSend");
    c.events.clear();
    // A dotted address still fills PRemoteHostName through a reverse lookup, which gives
    // "localhost".
    auto again = connectToSocat(c, freePort(), "127.0.0.1"); // reverse lookup of 127.0.0.1
    EXPECT_EQ(c.ids(), std::vector<DISPID>{event::EConnect});
    EXPECT_EQ(c.get(dispid::PRemoteHostName).toString(), "localhost");
}

TEST(Tcp, ListenAcceptsAClientAndEAcceptCanChangeTheLocalPort) {
    Container c;
    const int port = freePort();
    c.put(dispid::PLocalPort, port);
    // The EAccept handler overwrites argument 0, and the control takes that value as its new
    // PLocalPort.
    c.onEvent = [](Event& e, std::vector<Variant>& args) {
        if (e.id == event::EAccept)
            args[0].assign(4321);
    };
    EXPECT_EQ(*c.call(dispid::MListen).toInt32(), 0);
    EXPECT_EQ(c.state(), state::Listening);
    ASSERT_TRUE(waitListening(port));
    // The client's source port is derived from the listening port so that PRemotePort can be
    // checked. For example, port 40123 gives source 31123, always within 31000..31999.
    const int source = 31000 + port % 1000;
    auto client = startPeer(
        "socat", {"STDIO", QString("TCP:127.0.0.1:%1,sourceport=%2").arg(port).arg(source)});
    ASSERT_GE(c.waitEvent(event::EConnect), 0);
    ASSERT_EQ(c.ids(), (std::vector<DISPID>{event::EAccept, event::EConnect}));
    EXPECT_EQ(*c.events[0].args[0].toInt32(), 4321); // what the handler left
    EXPECT_EQ(*c.get(dispid::PLocalPort).toInt32(), 4321);
    EXPECT_EQ(c.state(), state::Connected);
    EXPECT_EQ(c.get(dispid::PRemoteIP).toString(), "127.0.0.1");
    // After an accept, the remote name is the dotted address rather than a looked-up name.
    EXPECT_EQ(c.get(dispid::PRemoteHostName).toString(), "127.0.0.1");
    EXPECT_EQ(*c.get(dispid::PRemotePort).toInt32(), source);
    client->write("abc");
    ASSERT_GE(c.waitEvent(event::EDataArrival), 0);
    EXPECT_EQ(c.events.back().text(0), "abc");
    std::string reply = "xyz";
    c.call(dispid::MSend, {Variant::ref(&reply)});
    EXPECT_EQ(readPeer(*client, 3), "xyz");
    // MClose on a connected control raises EClose as its last event.
    c.call(dispid::MClose);
    EXPECT_EQ(c.events.back().id, event::EClose);
}

TEST(Tcp, ConnectFailuresAreReportedAndLeaveTheControlUsable) {
    Container c;
    struct Case {
        const char* host;
        int port;
        int number;
        const char* textStart;
        std::vector<DISPID> ids;
    };
    // A free port with nothing listening, so every connect to it is refused.
    const int closed = freePort();
    // A refused connect reports EClose before EError 10061. A failed forward or reverse lookup
    // reports EError number 1 before EClose. An empty host fails in the first connect part.
    const Case cases[] = {
        {"localhost", closed, 10061, "ConnectPart", {event::EClose, event::EError}},
        {"nosuch.example.test",
         closed,
         1,
         "HostName not resolved (Timeout?)",
         {event::EError, event::EClose}},
        // A usable address whose reverse lookup fails.
        {"192.0.2.99",
         closed,
         1,
         "HostName not resolved (Timeout?)",
         {event::EError, event::EClose}},
        {"", closed, 1, "ConnectPart1 failed", {event::EClose, event::EError}},
    };
    for (const auto& k : cases) {
        c.events.clear();
        c.put(dispid::PRemoteHostName, k.host);
        c.put(dispid::PRemotePort, k.port);
        c.call(dispid::MConnect);
        // Waits until the expected sequence appears, then spins 50 ms so that any extra trailing
        // event would break the exact comparison.
        c.waitFor([&] { return !c.events.empty() && c.ids() == k.ids; }, 10s);
        Container::spin(50ms);
        ASSERT_EQ(c.ids(), k.ids) << k.host;
        // Picks whichever of the two events is EError, since the order differs between cases.
        const Event& e = c.events[k.ids[0] == event::EError ? 0 : 1];
        EXPECT_EQ(e.number(), k.number) << k.host;
        EXPECT_TRUE(e.text(1).starts_with(k.textStart)) << e.text(1);
        EXPECT_EQ(c.state(), 0) << k.host;
    }
    // A local port that is taken: the bind fails.
    ScriptedPeer taken;
    c.events.clear();
    // The scripted peer holds its port, so binding the control's local port to it fails at once.
    // That is why the events are checked without waiting.
    c.put(dispid::PLocalPort, taken.port());
    c.put(dispid::PRemoteHostName, "localhost");
    c.call(dispid::MConnect);
    ASSERT_EQ(c.ids(), (std::vector<DISPID>{event::EClose, event::EError}));
    EXPECT_EQ(c.events[1].number(), 10048);
    EXPECT_EQ(c.events[1].text(1), "ConnectPart1 failed (bind failed)");
    EXPECT_EQ(c.error(), 10048);
    c.events.clear();
    // Listening on the same taken port returns 10048 and raises one event.
    EXPECT_EQ(*c.call(dispid::MListen).toInt32(), 10048);
    ASSERT_EQ(c.events.size(), 1u);
    EXPECT_EQ(c.events[0].text(1), "listen bind failed");
    // The listener's socket stays open until the next close.
    c.call(dispid::MClose);
    EXPECT_EQ(c.events.back().id, event::EClose);
    // Still usable.
    c.events.clear();
    // Port 0 lets the next connect bind any free local port.
    c.put(dispid::PLocalPort, 0);
    auto peer = connectToSocat(c, freePort());
    EXPECT_EQ(c.ids(), std::vector<DISPID>{event::EConnect});
}

TEST(Tcp, DataArrivingWhileAHandlerRunsWaitsForMoreData) {
    Container c;
    ScriptedPeer peer;
    ASSERT_NO_FATAL_FAILURE(connectToPeer(c, peer));
    bool first = true;
    // On the first EDataArrival only, the handler has "B" sent and runs the event loop. The
    // notification for "B" is dropped, but its bytes stay with the control.
    c.onEvent = [&](Event& e, std::vector<Variant>&) {
        if (e.id != event::EDataArrival || !first)
            return;
        first = false;
        // The handler lets events run while more data arrives: that notification is dropped.
        peer.send("B");
        Container::spin(300ms);
    };
    peer.send("A");
    ASSERT_GE(c.waitEvent(event::EDataArrival), 0);
    Container::spin(300ms);
    // There are two events, EConnect and EDataArrival with "A"; "B" raised none.
    ASSERT_EQ(c.events.size(), 2u);
    EXPECT_EQ(c.events[1].text(0), "A");
    peer.send("C");
    c.waitFor([&] { return c.events.size() == 3; });
    ASSERT_EQ(c.events.size(), 3u);
    // The next arrival delivers the held "B" together with "C" as one event with count 2.
    EXPECT_EQ(c.events[2].text(0), "BC");
    EXPECT_EQ(*c.events[2].args[1].toInt32(), 2);
}

TEST(Tcp, APeerThatClosesWhileAHandlerRunsIsStillReportedLost) {
    Container c;
    ScriptedPeer peer;
    ASSERT_NO_FATAL_FAILURE(connectToPeer(c, peer));
    c.events.clear();
    // Closing the peer inside the handler must not lose the close: after the data event the
    // control still raises EClose and EError 10053.
    c.onEvent = [&](Event& e, std::vector<Variant>&) {
        if (e.id != event::EDataArrival)
            return;
        // The close comes while the handler lets events run: no more data can follow it.
        peer.close();
        Container::spin(300ms);
    };
    peer.send("last words");
    ASSERT_GE(c.waitEvent(event::EError), 0);
    ASSERT_EQ(c.ids(), (std::vector<DISPID>{event::EDataArrival, event::EClose, event::EError}));
    EXPECT_EQ(c.events[2].number(), 10053);
    EXPECT_EQ(c.events[2].text(1), "Connection Lost");
    EXPECT_EQ(c.state(), 0);
}

TEST(Tcp, AFloodArrivesWholeInPiecesOfAtMost1024Bytes) {
    Container c;
    QTemporaryDir dir;
    QByteArray flood;
    // Numbers joined by blanks, up to at least 300000 bytes, so that any lost, doubled or
    // reordered piece changes the content.
    for (int i = 0; flood.size() < 300000; ++i)
        flood += QByteArray::number(i) + ' ';
    QFile f(dir.filePath("flood"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(flood);
    f.close();
    const int port = freePort();
    // socat sends the file to the client that connects and then ends the connection, so the run
    // finishes with "Connection Lost". The 30 s wait allows for the many pieces.
    auto peer = startPeer("socat", {"-u", "OPEN:" + f.fileName(),
                                    QString("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(port)});
    ASSERT_TRUE(waitListening(port));
    c.put(dispid::PRemoteHostName, "localhost");
    c.put(dispid::PRemotePort, port);
    c.call(dispid::MConnect);
    ASSERT_GE(c.waitEvent(event::EError, 30s), 0);
    QByteArray got;
    for (const auto& e : c.events)
        if (e.id == event::EDataArrival) {
            // Each piece is at most 1024 bytes, and its count argument equals its length.
            EXPECT_LE(e.text(0).size(), 1024u);
            EXPECT_EQ(*e.args[1].toInt32(), static_cast<int>(e.text(0).size()));
            got += QByteArray::fromStdString(e.text(0));
        }
    EXPECT_EQ(got.size(), flood.size());
    EXPECT_TRUE(got == flood);
    EXPECT_EQ(c.events.back().text(1), "Connection Lost");
}

TEST(Tcp, DestroyingAConnectedControlRaisesEncloseOnce) {
    Container c;
    ScriptedPeer peer;
    ASSERT_NO_FATAL_FAILURE(connectToPeer(c, peer));
    // Releasing a connected control raises EClose exactly once, after EConnect.
    c.release();
    EXPECT_EQ(c.ids(), (std::vector<DISPID>{event::EConnect, event::EClose}));
}

TEST(Tcp, ContainerMayDropTheControlFromAnEventHandler) {
    Container c;
    ScriptedPeer peer;
    ASSERT_NO_FATAL_FAILURE(connectToPeer(c, peer));
    // Releasing the control inside its own EDataArrival handler still ends with one EClose and no
    // events after it.
    c.onEvent = [&](Event& e, std::vector<Variant>&) {
        if (e.id == event::EDataArrival)
            c.release();
    };
    peer.send("bye");
    ASSERT_GE(c.waitEvent(event::EClose), 0);
    EXPECT_EQ(c.ids(), (std::vector<DISPID>{event::EConnect, event::EDataArrival, event::EClose}));
}

} // namespace
} // namespace vt::keltcp::test
