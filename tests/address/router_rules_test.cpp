// The router's protocols as data: addresses in answers, SSDP answers, the description Debian's
// miniupnpd serves (kept in data/), SOAP and subscription answers, the NOTIFY requests a
// gateway sends, NAT-PMP announcements, the settle rule and the route table; and the settings of
// the router's events and polls.
#include "publish/sources/router_rules.h"
#include "publish/sources/rules.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace vt;
using namespace vt::sources;
using namespace std::chrono;

namespace {

// Reads the named file from VT_ADDRESS_DATA whole and in binary, so CR/LF bytes survive; a file
// that cannot be opened yields an empty string, which the Descriptions test checks before using
// it.
std::string fixture(const std::string& name) {
    std::ifstream f(std::string(VT_ADDRESS_DATA) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The description URL that every relative reference and every same-host check below is measured
// against.
const HttpUrl kDesc{"192.168.77.1", 5000, "/rootDesc.xml"};

// A nullopt in the table means the text is refused. The accepted cases show that an upper-case
// scheme is taken, and that a missing port becomes 80 and a missing path "/". Refused are ports
// past 65535, an empty port, names, user parts, dotted quads that are not in canonical form,
// spaces, and CR/LF that could add a header line.
TEST(RouterRules, Urls) {
    const struct {
        const char* text;
        std::optional<HttpUrl> url;
    } cases[] = {
        {"http://192.168.77.1:5000/rootDesc.xml", kDesc},
        {"HTTP://192.168.77.1/", HttpUrl{"192.168.77.1", 80, "/"}},
        {"http://192.168.77.1", HttpUrl{"192.168.77.1", 80, "/"}},
        {"https://192.168.77.1:5000/x", std::nullopt},
        {"http://router.lan:5000/x", std::nullopt}, // names would need a look-up
        {"http://user@192.168.77.1/x", std::nullopt},
        {"http://192.168.77.1:70000/x", std::nullopt},
        {"http://192.168.77.1:/x", std::nullopt},
        {"http://192.168.077.1/x", std::nullopt}, // not the canonical text
        {"http://192.168.77.1/a b", std::nullopt},
        {"http://192.168.77.1/a\r\nX: y", std::nullopt}, // no header smuggled into a request
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseHttpUrl(c.text), c.url) << c.text;

    const struct {
        const char* ref;
        std::optional<std::string> resolved;
    } refs[] = {
        {"/ctl/IPConn", "http://192.168.77.1:5000/ctl/IPConn"},
        {"ctl/IPConn", "http://192.168.77.1:5000/ctl/IPConn"},
        {"http://192.168.77.1:6000/x", "http://192.168.77.1:6000/x"},
        {"http://198.51.100.7/x", "http://198.51.100.7:80/x"}, // resolved; igdService refuses it
        {"ftp://192.168.77.1/x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& r : refs) {
        const auto got = resolveUrl(kDesc, r.ref);
        EXPECT_EQ(got ? std::optional(urlText(*got)) : std::nullopt, r.resolved) << r.ref;
    }
}

TEST(RouterRules, SsdpAnswers) {
    const std::string ok = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: "
                           "urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                           "Location: http://192.168.77.1:5000/rootDesc.xml\r\n\r\n";
    EXPECT_EQ(ssdpLocation(ok, "192.168.77.1"), kDesc);
    // Another host's description (a device pointing somewhere else) is not fetched.
    EXPECT_EQ(ssdpLocation(ok, "192.168.77.2"), std::nullopt);
    EXPECT_EQ(ssdpLocation("HTTP/1.1 404 Not Found\r\nLOCATION: http://192.168.77.1:5000/x\r\n\r\n",
                           "192.168.77.1"),
              std::nullopt);
    EXPECT_EQ(ssdpLocation("NOTIFY * HTTP/1.1\r\nLOCATION: http://192.168.77.1:5000/x\r\n\r\n",
                           "192.168.77.1"),
              std::nullopt);
    EXPECT_EQ(ssdpLocation("HTTP/1.1 200 OK\r\n\r\n", "192.168.77.1"), std::nullopt);
    // The search message asks gateways to answer within one second (the SSDP MX header).
    EXPECT_NE(ssdpSearch().find("MX: 1\r\n"), std::string::npos);
}

// The stored miniupnpd description picks its WANIPConnection:2 service, with control and event
// paths resolved onto kDesc's host and port.
TEST(RouterRules, Descriptions) {
    const std::string miniupnpd = fixture("miniupnpd-rootDesc.xml");
    ASSERT_FALSE(miniupnpd.empty());
    const auto s = igdService(miniupnpd, kDesc);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->serviceType, "urn:schemas-upnp-org:service:WANIPConnection:2");
    EXPECT_EQ(urlText(s->control), "http://192.168.77.1:5000/ctl/IPConn");
    ASSERT_TRUE(s->events);
    EXPECT_EQ(urlText(*s->events), "http://192.168.77.1:5000/evt/IPConn");

    // Builds a description whose service list sits two deviceList levels down, so the search has
    // to reach nested devices; base is put before the device, as a URLBase would be.
    const auto description = [](const std::string& base, const std::string& services) {
        return "<?xml version=\"1.0\"?><root>" + base +
               "<device><deviceList><device><deviceList><device><serviceList>" + services +
               "</serviceList></device></deviceList></device></deviceList></device></root>";
    };
    // One service entry; an empty events argument gives an empty eventSubURL.
    const auto service = [](const std::string& type, const std::string& control,
                            const std::string& events) {
        return "<service><serviceType>urn:schemas-upnp-org:service:" + type +
               "</serviceType><controlURL>" + control + "</controlURL><eventSubURL>" + events +
               "</eventSubURL></service>";
    };
    // control and events hold either a path, which full() below expands onto kDesc, or a whole
    // URL. A nullopt control means no service is found at all. The cases show that an IP
    // connection wins over PPP in either order, that a URLBase or control URL on another host
    // refuses the whole service, and that events on another host only lose the events URL.
    const struct {
        const char* name;
        std::string text;
        std::optional<std::string> control, events;
    } cases[] = {
        {"PPP alone", description("", service("WANPPPConnection:1", "/ppp", "")), "/ppp", {}},
        {"IP before PPP whatever the order",
         description("", service("WANPPPConnection:1", "/ppp", "/e1") +
                             service("WANIPConnection:1", "/ip", "/e2")),
         "/ip", "/e2"},
        {"URLBase on the same host",
         description("<URLBase>http://192.168.77.1:5001/</URLBase>",
                     service("WANIPConnection:1", "ctl", "evt")),
         "http://192.168.77.1:5001/ctl", "http://192.168.77.1:5001/evt"},
        {"URLBase elsewhere",
         description("<URLBase>http://198.51.100.7/</URLBase>",
                     service("WANIPConnection:1", "/ctl", "/evt")),
         std::nullopt, std::nullopt},
        {"control elsewhere",
         description("", service("WANIPConnection:1", "http://198.51.100.7/ctl", "/evt")),
         std::nullopt, std::nullopt},
        {"events elsewhere are dropped",
         description("", service("WANIPConnection:1", "/ctl", "http://198.51.100.7/evt")), "/ctl",
         std::nullopt},
        {"no WAN connection", description("", service("Layer3Forwarding:1", "/l3f", "/e")),
         std::nullopt, std::nullopt},
        {"not XML", "<root><device><<garbage 198.20.77.99 &&& </x>", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = igdService(c.text, kDesc);
        const auto full = [](const std::optional<std::string>& p) -> std::optional<std::string> {
            if (!p)
                return std::nullopt;
            return p->rfind("http://", 0) == 0 ? *p : "http://192.168.77.1:5000" + *p;
        };
        EXPECT_EQ(got ? std::optional(urlText(got->control)) : std::nullopt, full(c.control))
            << c.name;
        EXPECT_EQ(got && got->events ? std::optional(urlText(*got->events)) : std::nullopt,
                  full(c.events))
            << c.name;
    }
    // One space past kLanAnswerLimit in front of the valid description gets it refused, so the
    // limit applies to the whole text and not to its XML.
    EXPECT_FALSE(igdService(std::string(kLanAnswerLimit + 1, ' ') + miniupnpd, kDesc));
}

// elementText finds the one named element. An empty element gives "", while a self-closing one
// gives nullopt. A namespace prefix is allowed and the spaces and newlines around the text are
// trimmed. A commented-out copy is skipped and a longer name with the same start does not match.
// Unclosed text, nested markup and a 256-character value are refused.
TEST(RouterRules, SoapAndElements) {
    const std::string answer =
        "<?xml version=\"1.0\"?><s:Envelope><s:Body><u:GetExternalIPAddressResponse "
        "xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:2\"><NewExternalIPAddress>"
        "198.20.77.1</NewExternalIPAddress></u:GetExternalIPAddressResponse></s:Body></s:Envelope>";
    const struct {
        std::string xml;
        std::optional<std::string> text;
    } cases[] = {
        {answer, "198.20.77.1"},
        {"<NewExternalIPAddress></NewExternalIPAddress>", ""},
        {"<NewExternalIPAddress/>", std::nullopt},
        {"<m:NewExternalIPAddress xmlns:m=\"x\">\n 198.20.77.5 \n</m:NewExternalIPAddress>",
         "198.20.77.5"},
        {"<!-- <NewExternalIPAddress>6.6.6.6</NewExternalIPAddress> --><NewExternalIPAddress>"
         "198.20.77.1</NewExternalIPAddress>",
         "198.20.77.1"},
        {"<NewExternalIPAddressX>6.6.6.6</NewExternalIPAddressX>", std::nullopt},
        {"<NewExternalIPAddress>198.20.77.1", std::nullopt}, // not closed
        {"<NewExternalIPAddress><b>1.2.3.4</b></NewExternalIPAddress>", std::nullopt},
        {"<NewExternalIPAddress>" + std::string(256, '1') + "</NewExternalIPAddress>",
         std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(elementText(c.xml, "NewExternalIPAddress"), c.text) << c.xml;
    // The SOAP body names the GetExternalIPAddress action in the given service type's namespace.
    EXPECT_NE(soapBody("urn:schemas-upnp-org:service:WANIPConnection:2")
                  .find("<u:GetExternalIPAddress xmlns:u=\"urn:schemas-upnp-org:service:"
                        "WANIPConnection:2\">"),
              std::string::npos);
    // The SOAPAction value is the service type, "#", and the action name, all in double quotes.
    EXPECT_EQ(soapAction("urn:x:WANIPConnection:1"),
              "\"urn:x:WANIPConnection:1#GetExternalIPAddress\"");
}

// Each case is a status, the raw headers and the expected SID and granted timeout in seconds, with
// 1800 seconds asked. A timeout the gateway names is kept even when shorter (5). "infinite" or a
// missing header falls back to the 1800 asked, and 999999999 is cut to seven days, 604800 seconds.
// No SID, a SID with spaces or a non-200 status refuses the answer.
TEST(RouterRules, SubscriptionAnswers) {
    const seconds asked{1800};
    const struct {
        long status;
        const char* headers;
        std::optional<std::string> sid;
        long long timeout;
    } cases[] = {
        {200, "Timeout: Second-5\r\nSID: uuid:5b1f-410c\r\n", "uuid:5b1f-410c", 5},
        {200, "SID: uuid:a\r\nTIMEOUT: infinite\r\n", "uuid:a", 1800},
        {200, "SID: uuid:a\r\n", "uuid:a", 1800},
        {200, "SID: uuid:a\r\nTIMEOUT: Second-999999999\r\n", "uuid:a", 7 * 86400},
        {200, "TIMEOUT: Second-5\r\n", std::nullopt, 0},
        {200, "SID: uuid with spaces\r\n", std::nullopt, 0},
        {412, "SID: uuid:a\r\n", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const auto g = subscribeAnswer(c.status, c.headers, asked);
        EXPECT_EQ(g ? std::optional(g->sid) : std::nullopt, c.sid) << c.headers;
        // The timeout is only checked when an answer was accepted; the 0 in refused cases is never
        // compared.
        if (g) {
            EXPECT_EQ(g->timeout.count(), c.timeout) << c.headers;
        }
    }
}

// Builds a NOTIFY as a gateway sends it: request line, Host, Content-Type, the given headers, the
// blank line, then the body; the method can be swapped to test refusal.
std::string notify(const std::string& extraHeaders, const std::string& body,
                   const std::string& method = "NOTIFY") {
    return method +
           " /vantora/5f2a HTTP/1.1\r\nHost: 192.168.77.10:40123\r\n"
           "Content-Type: text/xml\r\n" +
           extraHeaders + "\r\n" + body;
}

// Complete comes with status 0 and Incomplete means more bytes are needed. Bad carries the HTTP
// status to answer with: 405 for another method, 411 for chunked or missing length, 400 for two
// lengths, no NT or no HTTP version, 412 for a wrong NTS or no SID, 413 for a length or header
// block past the limits.
TEST(RouterRules, EventRequests) {
    const std::string body =
        "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property><ConnectionStatus>"
        "Connected</ConnectionStatus></e:property><e:property><ExternalIPAddress>198.20.88.7"
        "</ExternalIPAddress></e:property></e:propertyset>";
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    const std::string gena = "NT: upnp:event\r\nNTS: upnp:propchange\r\nSID: uuid:s1\r\nSEQ: 2\r\n";
    using S = EventRequest::State;
    const struct {
        const char* name;
        std::string bytes;
        S state;
        int status;
    } cases[] = {
        {"miniupnpd's", notify(length + gena, body), S::Complete, 0},
        {"the body still coming", notify(length + gena, body.substr(0, 10)), S::Incomplete, 0},
        {"the headers still coming", notify(length + gena, "").substr(0, 60), S::Incomplete, 0},
        {"another method", notify(length + gena, body, "GET"), S::Bad, 405},
        {"chunked", notify("Transfer-Encoding: chunked\r\n" + gena, body), S::Bad, 411},
        {"no length", notify(gena, body), S::Bad, 411},
        {"two lengths", notify(length + length + gena, body), S::Bad, 400},
        {"a length past the limit", notify("Content-Length: 99999999\r\n" + gena, body), S::Bad,
         413},
        {"no NT", notify(length + "NTS: upnp:propchange\r\nSID: uuid:s1\r\n", body), S::Bad, 400},
        {"another NTS",
         notify(length + "NT: upnp:event\r\nNTS: ssdp:alive\r\nSID: uuid:s1\r\n", body), S::Bad,
         412},
        {"no SID", notify(length + "NT: upnp:event\r\nNTS: upnp:propchange\r\n", body), S::Bad,
         412},
        {"headers without end past the limit",
         "NOTIFY / HTTP/1.1\r\n" + std::string(kEventLimit, 'x'), S::Bad, 413},
        {"not HTTP", "NOTIFY /\r\n\r\n", S::Bad, 400},
    };
    for (const auto& c : cases) {
        const EventRequest r = parseEventRequest(c.bytes);
        EXPECT_EQ(r.state, c.state) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
    }
    // Bytes of a second request follow the first. Parsing stops at Content-Length, and length
    // equals the first request's size, so a caller can drop exactly those bytes and parse the
    // rest.
    const std::string whole = notify(length + gena, body);
    const std::string followed = whole + "NOTIFY / HTTP/1.1\r\n"; // the body is a view of it
    const EventRequest r = parseEventRequest(followed);
    ASSERT_EQ(r.state, S::Complete);
    EXPECT_EQ(r.path, "/vantora/5f2a");
    EXPECT_EQ(r.sid, "uuid:s1");
    EXPECT_EQ(r.seq, 2);
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.length, whole.size());
    // From the property set, the ExternalIPAddress and ConnectionStatus values are taken as the
    // news.
    const EventNews news = eventNews(r.body);
    EXPECT_EQ(news.address, "198.20.88.7");
    EXPECT_EQ(news.status, "Connected");
}

TEST(RouterRules, SettleAfterEvents) {
    const std::optional<milliseconds> none;
    const struct {
        const char* name;
        std::optional<std::string> named;
        bool status;
        std::optional<milliseconds> settle;
    } cases[] = {
        {"the new address: the change is over", "198.20.88.7", true, kFinalSettle},
        {"the published address", "198.20.77.1", true, none},
        {"0.0.0.0 while the change runs", "0.0.0.0", true, none},
        {"a private address", "10.1.2.3", true, none},
        {"no address, only the status", std::nullopt, true, kEventSettle},
        {"neither (port mappings)", std::nullopt, false, none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(eventSettle(c.named, c.status, "198.20.77.1", false, false), c.settle) << c.name;
    EXPECT_EQ(eventSettle(std::string("10.1.2.3"), true, "198.20.77.1", true, false), kFinalSettle);
}

// A 12-byte announcement yields its address, epoch and result code. One byte short, or a changed
// first or second byte, is refused.
TEST(RouterRules, AnnouncementsAndGateway) {
    const std::string change{"\x00\x80\x00\x00\x00\x00\x00\x0d\xc6\x14\x63\x05", 12};
    const auto a = parseAnnouncement(change);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->address, "198.20.99.5");
    EXPECT_EQ(a->epoch, 13u);
    EXPECT_EQ(a->result, 0);
    EXPECT_FALSE(parseAnnouncement(change.substr(0, 11)));
    EXPECT_FALSE(parseAnnouncement(std::string("\x00\x81", 2) + change.substr(2)));
    EXPECT_FALSE(parseAnnouncement(std::string("\x01", 1) + change.substr(1)));

    // A Linux route table as text: a header row, then tab-separated rows with the addresses in
    // hex.
    const std::string route =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t004DA8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
        "eth0\t00000000\t014DA8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
    EXPECT_EQ(defaultGateway(route), "192.168.77.1");
    // Cutting the table before its last row leaves only a row whose gateway is 00000000, so no
    // gateway is named.
    EXPECT_EQ(defaultGateway(route.substr(0, route.rfind("eth0"))), "");
    // A default route without a gateway (a device route) names none.
    EXPECT_EQ(defaultGateway("h\neth0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\n"), "");
}

// The defaults are router events on, a router poll every 15 seconds, echo polls off and
// subscriptions asked for 1800 seconds.
TEST(RouterRules, EventAndPollSettings) {
    const Settings defaults = readSettings(conf::Settings{});
    EXPECT_TRUE(defaults.routerEvents);
    EXPECT_EQ(defaults.routerPoll.count(), 15);
    EXPECT_EQ(defaults.echoPoll.count(), 0);
    EXPECT_EQ(defaults.routerSubscribe.count(), 1800);
    // 0 turns a poll off. Values under the floor are raised, the router to 5 seconds and an echo
    // to 300. Values above the floor are kept, and text that is unreadable or negative gives the
    // defaults.
    const struct {
        const char *poll, *echo;
        long long routerPoll, echoPoll;
    } cases[] = {
        {"0", "0", 0, 0},    // both off
        {"2", "60", 5, 300}, // raised: the router every 5 s at most, an echo every 5 minutes
        {"30", "900", 30, 900},
        {"soon", "-1", 15, 0}, // unreadable: the defaults
    };
    for (const auto& c : cases) {
        conf::Settings conf;
        conf.set("address", "router_poll_s", c.poll);
        conf.set("address", "echo_poll_s", c.echo);
        const Settings s = readSettings(conf);
        EXPECT_EQ(s.routerPoll.count(), c.routerPoll) << c.poll;
        EXPECT_EQ(s.echoPoll.count(), c.echoPoll) << c.echo;
        // Writing the read settings into empty settings and reading them again must give the same
        // polls, so the raised values survive a round trip.
        conf::Settings back;
        writeSettings(s, back);
        EXPECT_EQ(readSettings(back).routerPoll, s.routerPoll);
        EXPECT_EQ(readSettings(back).echoPoll, s.echoPoll);
    }
}

} // namespace
