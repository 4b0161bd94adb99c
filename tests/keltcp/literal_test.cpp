// The control's published numbers written out here as literals, not taken from the header the
// control is built from: class, interface and library ids, event ids with the kinds of their
// arguments (by reference or by value, Integer or Long), and the state numbers it goes
// through. A changed number in the header fails here. Runs in its own network namespace.
#include "harness.h"

#include "outside/com/com.h"

#include <gtest/gtest.h>

#include <cctype>

namespace vt::keltcp::test {
namespace {

using namespace std::chrono_literals;

std::string upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST(Literal, IdentitiesAsPublished) {
    const std::pair<Guid, const char*> table[] = {
        {LIBID_ActiveX_kelTCP, "{C25E128E-512C-11D0-80F9-444553540000}"},
        {CLSID_kelTCP, "{FC0663D6-C186-11D0-BFB5-444553540000}"},
        {IID__kelTCP, "{FC0663D5-C186-11D0-BFB5-444553540000}"},
        {DIID___kelTCP, "{FC0663D7-C186-11D0-BFB5-444553540000}"},
        {CLSID_Properties, "{FC0663D9-C186-11D0-BFB5-444553540000}"},
        {IID__Properties, "{FC0663D8-C186-11D0-BFB5-444553540000}"},
    };
    for (const auto& [id, text] : table)
        EXPECT_EQ(upper(id.toString()), text);
    EXPECT_STREQ(ProgID_kelTCP, "ActiveX_kelTCP.kelTCP");
    EXPECT_STREQ(ProgID_Properties, "ActiveX_kelTCP.Properties");

    // A container that knows only the published texts: create by class id, ask for the
    // default interface, connect to the event interface.
    ASSERT_EQ(registerOnce(), "");
    auto made = com::createInstance(com::guid("{FC0663D6-C186-11D0-BFB5-444553540000}"),
                                    com::guid("{FC0663D5-C186-11D0-BFB5-444553540000}"));
    ASSERT_TRUE(made) << made.error().text;
    auto control = com::Ptr<automation::IDispatch>::adopt(
        static_cast<automation::IDispatch*>(made.value().detach()));
    auto source = control.as<automation::IEventSource>(automation::IID_IEventSource);
    ASSERT_TRUE(source);
    auto sink = automation::makeEventSink([](DISPID, std::vector<Variant>&) {});
    EXPECT_EQ(source->Advise(com::guid("{FC0663D7-C186-11D0-BFB5-444553540000}"), sink.get()),
              com::S_OK);
    EXPECT_TRUE(com::registry::findClass(com::guid("{FC0663D9-C186-11D0-BFB5-444553540000}")));
    EXPECT_TRUE(com::registry::hasInterface(com::guid("{FC0663D8-C186-11D0-BFB5-444553540000}")));
    EXPECT_TRUE(com::registry::hasTypeLibrary(com::guid("{C25E128E-512C-11D0-80F9-444553540000}")));
}

TEST(Literal, HeaderNumbersAsPublished) {
    const std::pair<DISPID, DISPID> events[] = {
        {event::EAccept, 1},     {event::EClose, 2}, {event::EConnect, 3},
        {event::EConnectPOP, 4}, {event::EError, 5}, {event::EDataArrival, 6},
        {event::EHostInfo, 7},
    };
    for (auto [header, published] : events)
        EXPECT_EQ(header, published);
    const std::pair<std::int16_t, std::int16_t> states[] = {
        {state::Idle, 0},      {state::Connecting, 1}, {state::Connected, 2},
        {state::LookingUp, 3}, {state::Listening, 5},  {state::UdpReceiving, 6},
        {state::Failed, 20},
    };
    for (auto [header, published] : states)
        EXPECT_EQ(header, published);
    EXPECT_STREQ(kVersion, "kelTCP v3.01");
}

// How an argument reached the sink: "Integer&", "Long", "String&", ...
std::string kind(const Variant& v) {
    std::string k;
    switch (v.type()) {
    case automation::VarType::Int16:
        k = "Integer";
        break;
    case automation::VarType::Int32:
        k = "Long";
        break;
    case automation::VarType::String:
        k = "String";
        break;
    case automation::VarType::Bool:
        k = "Boolean";
        break;
    case automation::VarType::Empty:
        k = "Empty";
        break;
    }
    return v.isByRef() ? k + "&" : k;
}

// The events with the kinds of their arguments, as the sink saw them.
// Records the kinds of every event's arguments while it lives; the container (declared before
// it, so destroyed after it) may still raise events as it closes, which then go unrecorded.
struct Kinds {
    explicit Kinds(Container& c) : container(c) {
        c.onEvent = [this](Event& e, std::vector<Variant>& args) {
            std::vector<std::string> ks;
            for (const auto& a : args)
                ks.push_back(kind(a));
            seen.emplace_back(e.id, ks);
        };
    }
    ~Kinds() { container.onEvent = nullptr; }
    Kinds(const Kinds&) = delete;
    Kinds& operator=(const Kinds&) = delete;
    std::vector<std::string> of(DISPID id) const {
        for (const auto& [i, ks] : seen)
            if (i == id)
                return ks;
        return {"<not raised>"};
    }
    Container& container;
    std::vector<std::pair<DISPID, std::vector<std::string>>> seen;
};

using Args = std::vector<std::string>;

TEST(Literal, EventsStatesAndArgumentKinds) {
    Container c;
    Kinds kinds(c);
    EXPECT_EQ(c.state(), 0);

    // Host information: state 3, event 7 (HostName, ipds: String by reference).
    EXPECT_EQ(*c.call(0x60030018, {"127.0.0.1"}).toInt32(), 0);
    EXPECT_EQ(c.state(), 3);
    ASSERT_GE(c.waitEvent(7), 0);
    EXPECT_EQ(kinds.of(7), (Args{"String&", "String&"}));
    c.call(0x60030014);

    // A listener: state 5; a client: event 1 (Port: Integer by reference), then event 3 (no
    // arguments) and state 2; its data: event 6 (data: String by reference, BytesInBuffer:
    // Long by value); the close: event 2 (no arguments) and state 0.
    const int port = freePort();
    c.put(0x68030005, port);
    EXPECT_EQ(*c.call(0x6003001D).toInt32(), 0);
    EXPECT_EQ(c.state(), 5);
    ASSERT_TRUE(waitListening(port));
    auto client = startPeer("socat", {"STDIO", QString("TCP:127.0.0.1:%1").arg(port)});
    ASSERT_GE(c.waitEvent(3), 0);
    EXPECT_EQ(kinds.of(1), (Args{"Integer&"}));
    EXPECT_EQ(kinds.of(3), Args{});
    EXPECT_EQ(c.state(), 2);
    client->write("abc");
    ASSERT_GE(c.waitEvent(6), 0);
    EXPECT_EQ(kinds.of(6), (Args{"String&", "Long"}));
    c.call(0x60030014);
    EXPECT_EQ(kinds.of(2), Args{});
    EXPECT_EQ(c.state(), 0);
    client->close();

    // A connection: state 2 once made (state 1, the connect under way, passes too quickly on
    // loopback to be seen; its number is checked above).
    const int serverPort = freePort();
    auto server = startPeer(
        "socat", {QString("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(serverPort), "STDIO"});
    ASSERT_TRUE(waitListening(serverPort));
    c.put(0x68030005, 0);
    c.put(0x68030004, "127.0.0.1");
    c.put(0x68030002, serverPort);
    c.call(0x6003001A);
    ASSERT_TRUE(c.waitFor([&] { return c.state() == 2; }));
    c.call(0x60030014);
    server->close();

    // A failure: event 5 (ErrorNum: Long by value, ErrorDesc: String by value).
    c.put(0x68030002, freePort());
    c.call(0x6003001A);
    ASSERT_GE(c.waitEvent(5), 0);
    EXPECT_EQ(kinds.of(5), (Args{"Long", "String"}));

    // UDP: state 6.
    c.put(0x68030005, freePort(true));
    EXPECT_EQ(*c.call(0x60030020).toInt32(), 0);
    EXPECT_EQ(c.state(), 6);
    c.call(0x60030014);
}

TEST(Literal, PopCountIsAnIntegerByReference) {
    Container c;
    Kinds kinds(c);
    ScriptedPeer server;
    std::string user = "u", password = "p";
    c.put(0x68030004, "localhost");
    c.put(0x68030002, server.port());
    c.call(0x6003001B, {Variant::ref(&user), Variant::ref(&password)});
    ASSERT_TRUE(server.waitConnected());
    server.send("+OK ready\r\n");
    server.waitReceived("USER u\r\n");
    server.send("+OK\r\n");
    server.waitReceived("PASS p\r\n");
    server.send("+OK\r\n");
    server.waitReceived("STAT\r\n");
    server.send("+OK 3 216\r\n");
    ASSERT_GE(c.waitEvent(4), 0);
    EXPECT_EQ(kinds.of(4), (Args{"Integer&"}));
    EXPECT_EQ(c.events[static_cast<std::size_t>(c.waitEvent(4))].number(), 3);
}

} // namespace
} // namespace vt::keltcp::test
