// Datagrams through the control against a real UDP peer (socat), in a network namespace.
#include "harness.h"

#include <QUdpSocket>

#include <gtest/gtest.h>

namespace vt::keltcp::test {
namespace {

using namespace std::chrono_literals;

// Passes the data by reference as MSendUDP takes it. The text is a by-value copy, so the caller's
// string stays untouched. The Int16 result is 0 when sent and 1 when refused.
std::int16_t sendUdp(Container& c, const std::string& to, std::string data) {
    return *c.call(dispid::MSendUDP, {Variant(to), Variant::ref(&data)}).toInt16();
}

TEST(Udp, SendsToARealPeerAndChecksTheDestination) {
    Container c;
    const int port = freePort(true);
    auto peer =
        startPeer("socat", {"-u", QString("UDP-RECV:%1,bind=127.0.0.1").arg(port), "STDOUT"});
    Container::spin(300ms); // socat binds
    // The 999 set here is not used for the implicit bind: afterwards PLocalPort reads back 0 and
    // the control is receiving.
    c.put(dispid::PLocalPort, 999);
    c.put(dispid::PRemotePort, port);
    // Without a socket, one is bound on any free port first.
    EXPECT_EQ(sendUdp(c, "127.0.0.1", "hello"), 0);
    EXPECT_EQ(*c.get(dispid::PLocalPort).toInt32(), 0);
    EXPECT_EQ(c.state(), state::UdpReceiving);
    EXPECT_EQ(readPeer(*peer, 5), "hello");
    // An empty ToIP takes PRemoteHostName, which must be a dotted address.
    c.put(dispid::PRemoteHostName, "127.0.0.1");
    EXPECT_EQ(sendUdp(c, "", "again"), 0);
    EXPECT_EQ(readPeer(*peer, 5), "again");
    // Successful sends raise no events and leave the error at 0.
    EXPECT_TRUE(c.events.empty());
    EXPECT_EQ(c.error(), 0);

    c.put(dispid::PRemoteHostName, "localhost");
    // Three destinations are refused: an empty ToIP with the non-dotted name "localhost", the
    // broadcast address, and a name. Each returns 1 and raises one error event with number 1.
    for (const char* to : {"", "255.255.255.255", "not.an.address"}) {
        c.events.clear();
        EXPECT_EQ(sendUdp(c, to, "x"), 1) << to;
        ASSERT_EQ(c.events.size(), 1u) << to;
        EXPECT_EQ(c.events[0].number(), 1);
        EXPECT_EQ(c.events[0].text(1), "MSendUDP bad IP address");
        EXPECT_EQ(c.error(), 1);
    }
    // Too long for one datagram: refused without an event.
    c.events.clear();
    EXPECT_EQ(sendUdp(c, "127.0.0.1", std::string(65507, 'x')), 1);
    EXPECT_TRUE(c.events.empty());
    // The refused size does not close the socket: a short send right after still arrives.
    EXPECT_EQ(sendUdp(c, "127.0.0.1", "!"), 0);
    EXPECT_EQ(readPeer(*peer, 1), "!");
}

TEST(Udp, ReceivesFromARealPeer) {
    Container c;
    const int port = freePort(true);
    c.put(dispid::PLocalPort, port);
    EXPECT_EQ(*c.call(dispid::MListenUDP).toInt32(), 0);
    EXPECT_EQ(c.state(), state::UdpReceiving);
    auto peer = startPeer(
        "socat", {"-u", "STDIN",
                  QString("UDP-SENDTO:127.0.0.1:%1,sourceport=%2").arg(port).arg(freePort(true))});
    peer->write("ping");
    ASSERT_GE(c.waitEvent(event::EDataArrival), 0);
    EXPECT_EQ(c.events[0].text(0), "ping");
    EXPECT_EQ(*c.events[0].args[1].toInt32(), 4);
    // The sender's address fills PRemoteIP, and PRemoteHostName gets the same dotted text.
    EXPECT_EQ(c.get(dispid::PRemoteIP).toString(), "127.0.0.1");
    EXPECT_EQ(c.get(dispid::PRemoteHostName).toString(), "127.0.0.1");
    EXPECT_EQ(c.error(), 0);

    // An empty datagram raises nothing.
    QUdpSocket own;
    c.events.clear();
    own.writeDatagram(QByteArray(), QHostAddress::LocalHost, static_cast<quint16>(port));
    Container::spin(200ms);
    // An empty datagram raises no event within 200 ms, while the next non-empty one does.
    EXPECT_TRUE(c.events.empty());
    own.writeDatagram("two", QHostAddress::LocalHost, static_cast<quint16>(port));
    ASSERT_GE(c.waitEvent(event::EDataArrival), 0);
    EXPECT_EQ(c.events[0].text(0), "two");

    // A pending lookup suspends datagram events.
    c.events.clear();
    EXPECT_EQ(*c.call(dispid::MGetHostInfo, {"vthost"}).toInt32(), 0);
    ASSERT_GE(c.waitEvent(event::EHostInfo), 0);
    own.writeDatagram("unseen", QHostAddress::LocalHost, static_cast<quint16>(port));
    Container::spin(200ms);
    // After EHostInfo, the datagram sent raises no EDataArrival within 200 ms.
    EXPECT_EQ(c.ids(), std::vector<DISPID>{event::EHostInfo});
    c.call(dispid::MClose);
    EXPECT_EQ(c.events.back().id, event::EClose);
}

TEST(Udp, BindFailureIsReported) {
    Container c;
    QUdpSocket taken;
    // Another socket holds the port, so the bind in MListenUDP fails with 10048. The control
    // raises EClose then EError and is left in state 0. With port 0 the next listen succeeds and
    // raises nothing.
    ASSERT_TRUE(taken.bind(QHostAddress::Any, static_cast<quint16>(freePort(true))));
    c.put(dispid::PLocalPort, taken.localPort());
    EXPECT_EQ(*c.call(dispid::MListenUDP).toInt32(), 10048);
    ASSERT_EQ(c.ids(), (std::vector<DISPID>{event::EClose, event::EError}));
    EXPECT_EQ(c.events[1].number(), 10048);
    EXPECT_EQ(c.events[1].text(1), "MListenUDP bind failed");
    EXPECT_EQ(c.error(), 10048);
    EXPECT_EQ(c.state(), 0);
    c.put(dispid::PLocalPort, 0);
    c.events.clear();
    EXPECT_EQ(*c.call(dispid::MListenUDP).toInt32(), 0);
    EXPECT_TRUE(c.events.empty());
}

} // namespace
} // namespace vt::keltcp::test
