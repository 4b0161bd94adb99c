// The address rules as tables: which addresses may be published, the first address of an
// echo page, links with IPv6 hosts, the [address] settings and the reason line; and which
// kernel messages count as address events.
#include "outside/dialer/dialer.h"
#include "publish/cycle/rules.h"
#include "publish/sources/rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

using namespace vt;
using sources::Kind;

namespace {

// One row of the usable-address table: the address, the kind classify must give, and what usable
// must answer for each pair of flags, in the order (acceptPrivate, useIPv6) = (false, false),
// (true, false), (false, true), (true, true), as the test below passes them.
struct UsableCase {
    const char* address;
    Kind kind;
    bool plain, withPrivate, withIPv6, withBoth;
};

// plain: neither box ticked; withPrivate: "Accept private addresses"; withIPv6: "Use IPv6".
const UsableCase kUsable[] = {
    {"198.20.77.1", Kind::Public, true, true, true, true},
    {"8.8.8.8", Kind::Public, true, true, true, true},
    {"127.0.0.1", Kind::Loopback, false, false, false, false},
    {"127.0.1.1", Kind::Loopback, false, false, false, false},
    {"169.254.10.1", Kind::LinkLocal, false, false, false, false},
    {"10.1.2.3", Kind::Private, false, true, false, true},
    {"172.16.0.1", Kind::Private, false, true, false, true},
    {"172.31.255.255", Kind::Private, false, true, false, true},
    {"172.32.0.1", Kind::Public, true, true, true, true},
    {"192.168.77.10", Kind::Private, false, true, false, true},
    {"100.64.0.1", Kind::Shared, false, true, false, true},
    {"100.127.255.254", Kind::Shared, false, true, false, true},
    {"100.128.0.1", Kind::Public, true, true, true, true},
    {"192.0.2.10", Kind::Documentation, false, true, false, true},
    {"198.51.100.7", Kind::Documentation, false, true, false, true},
    {"203.0.113.1", Kind::Documentation, false, true, false, true},
    {"0.0.0.0", Kind::Unspecified, false, false, false, false},
    {"224.0.0.1", Kind::Multicast, false, false, false, false},
    {"255.255.255.255", Kind::Reserved, false, false, false, false},
    {"2a00:1450:4001:82b::200e", Kind::Public, false, false, true, true},
    {"2001:db8::10", Kind::Documentation, false, false, false, true},
    {"::1", Kind::Loopback, false, false, false, false},
    {"::", Kind::Unspecified, false, false, false, false},
    {"fe80::1", Kind::LinkLocal, false, false, false, false},
    {"fd12:3456::1", Kind::UniqueLocal, false, false, false, true},
    {"fc00::1", Kind::UniqueLocal, false, false, false, true},
    {"ff02::1", Kind::Multicast, false, false, false, false},
    {"::ffff:127.0.0.1", Kind::Loopback, false, false, false, false},
    {"::ffff:198.20.77.1", Kind::Public, false, false, true, true},
    {"1.2.3", Kind::Invalid, false, false, false, false},
    {"256.1.1.1", Kind::Invalid, false, false, false, false},
    {"", Kind::Invalid, false, false, false, false},
    {"example.test", Kind::Invalid, false, false, false, false},
    {"198.20.77.1 ", Kind::Invalid, false, false, false, false},
};

TEST(AddressRules, UsableAddresses) {
    for (const UsableCase& c : kUsable) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(sources::classify(c.address), c.kind);
        EXPECT_EQ(sources::usable(c.address, false, false), c.plain);
        EXPECT_EQ(sources::usable(c.address, true, false), c.withPrivate);
        EXPECT_EQ(sources::usable(c.address, false, true), c.withIPv6);
        EXPECT_EQ(sources::usable(c.address, true, true), c.withBoth);
    }
}

// The refusal text is the address followed by its kind. An IPv6 address with IPv6 off is refused
// for that reason rather than for its kind.
TEST(AddressRules, RefusalSaysWhatTheAddressIs) {
    std::string why;
    EXPECT_FALSE(sources::usable("127.0.1.1", false, false, &why));
    EXPECT_EQ(why, "127.0.1.1 is a loopback address");
    EXPECT_FALSE(sources::usable("192.168.1.5", false, false, &why));
    EXPECT_EQ(why, "192.168.1.5 is a private address");
    EXPECT_FALSE(sources::usable("2a00:1450::1", false, false, &why));
    EXPECT_EQ(why, "2a00:1450::1 is an IPv6 address and IPv6 is not in use");
}

// body is the page text, ipv6 says whether IPv6 addresses may be taken, and found is the expected
// first address, or nullopt when the page yields none.
struct EchoCase {
    const char* name;
    std::string body;
    bool ipv6;
    std::optional<std::string> found;
};

TEST(AddressRules, FirstAddressOfAnEchoPage) {
    const std::string filler(4090, 'x'), shorter(4080, 'x');
    const EchoCase cases[] = {
        {"nginx's line", "198.20.77.1\n", false, "198.20.77.1"},
        {"in a sentence", "Your address is 203.0.113.9.", false, "203.0.113.9"},
        {"in HTML", "<html><body>Current IP Address: 198.20.77.1</body></html>", false,
         "198.20.77.1"},
        {"JSON", "{\"ip\":\"198.20.77.1\"}", false, "198.20.77.1"},
        {"with a port", "198.20.77.1:51234", false, "198.20.77.1"},
        {"first of two", "a 198.20.77.1 b 198.20.77.2", false, "198.20.77.1"},
        {"no address", "<html>Service unavailable</html>\n", false, std::nullopt},
        {"empty", "", false, std::nullopt},
        {"a version, not an address", "nginx/1.22.1 ready", false, std::nullopt},
        {"a word glued to it", "build12.1.2.3", false, std::nullopt},
        {"octets too big", "300.1.2.3", false, std::nullopt},
        {"IPv6 when not used", "2001:db8::10\n", false, std::nullopt},
        {"IPv6 when used", "2001:db8::10\n", true, "2001:db8::10"},
        {"IPv6 written long", "2001:0db8:0000:0000:0000:0000:0000:0010", true, "2001:db8::10"},
        {"IPv6 loopback", "::1\n", true, "::1"},
        {"a time is no address", "at 10:30 today", true, std::nullopt},
        {"IPv4 after IPv6 text", "zz 198.20.77.1", true, "198.20.77.1"},
        {"within the first 4 KiB", shorter + " 1.2.3.4", false, "1.2.3.4"},
        {"beyond the first 4 KiB", filler + "       198.20.77.1", false, std::nullopt},
        {"cut at 4 KiB", filler + " 198.20", false, std::nullopt},
    };
    // An IPv6 address written in full is expected back in its short form, as the long-form row
    // shows.
    for (const EchoCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sources::firstAddress(c.body, c.ipv6), c.found);
    }
}

// linkHost brackets only IPv6 addresses, so that a port can follow in a URL. IPv4 addresses and
// host names come back unchanged.
TEST(AddressRules, LinkHostsAndShownHosts) {
    EXPECT_EQ(sources::linkHost("198.20.77.1"), "198.20.77.1");
    EXPECT_EQ(sources::linkHost("2001:db8::10"), "[2001:db8::10]");
    EXPECT_EQ(sources::linkHost("homepc.example.test"), "homepc.example.test");
    // The page check reads the host of a link back the way it was written.
    const struct {
        const char* page;
        const char* host;
    } shown[] = {
        {"<a href=\"http://[2001:db8::10]:8080/cam.html\">", "[2001:db8::10]"},
        {"<a href=\"http://[2001:db8::10]/cam.html\">", "[2001:db8::10]"},
        {"<a href=\"http://198.20.77.1:8080/cam.html\">", "198.20.77.1"},
        {"<a href=\"http://homepc.example.test/\">", "homepc.example.test"},
    };
    // The bracketed IPv6 host must come back with its brackets whether or not a port follows it.
    for (const auto& s : shown)
        EXPECT_EQ(publish::shownHost(s.page, 1), s.host) << s.page;
}

// Empty settings are plain: no IPv6, no private addresses, and only the name source tried.
TEST(AddressRules, SettingsDefaultsAndRoundTrip) {
    const sources::Settings d = sources::readSettings(conf::Settings{});
    EXPECT_TRUE(d.plain());
    EXPECT_FALSE(d.useIPv6);
    EXPECT_FALSE(d.acceptPrivate);
    EXPECT_EQ(d.tried(), std::vector<sources::Source>{sources::Source::Name});

    sources::Settings s;
    s.order = {sources::Source::Router, sources::Source::Name, sources::Source::Echo,
               sources::Source::Interfaces};
    s.enabled = {sources::Source::Name, sources::Source::Router};
    s.echoUrl = "https://echo.example.test/ip";
    s.useIPv6 = true;
    s.acceptPrivate = true;
    s.reactToChanges = false;
    conf::Settings c;
    // writeSettings writes both lists as comma-separated names. order keeps the given order, and
    // sources lists the enabled sources in that same order rather than in the order they were
    // enabled.
    sources::writeSettings(s, c);
    EXPECT_EQ(c.get("address", "order"), "router,name,echo,interfaces");
    EXPECT_EQ(c.get("address", "sources"), "router,name");
    const sources::Settings back = sources::readSettings(c);
    EXPECT_EQ(back.order, s.order);
    // tried() yields the enabled sources in the order set by `order`, so Router comes before Name.
    EXPECT_EQ(back.tried(), (std::vector{sources::Source::Router, sources::Source::Name}));
    EXPECT_EQ(back.echoUrl, s.echoUrl);
    EXPECT_TRUE(back.useIPv6);
    EXPECT_TRUE(back.acceptPrivate);
    EXPECT_FALSE(back.reactToChanges);
    EXPECT_FALSE(back.plain());
}

// Every case also carries an invalid router_ms of -5 and a use_ipv6 value of "perhaps". These are
// expected to read back as the 2000 ms bound and false.
TEST(AddressRules, BrokenSettingsFallBack) {
    const struct {
        const char* order;
        const char* enabled;
        std::vector<sources::Source> tried;
    } cases[] = {
        // Unknown names are dropped; a source missing from the order goes to its end.
        {"router,bogus,router",
         "router,interfaces",
         {sources::Source::Router, sources::Source::Interfaces}},
        {"", "nothing,known", {sources::Source::Name}},
        {"echo,name", "name,echo", {sources::Source::Echo, sources::Source::Name}},
    };
    for (const auto& c : cases) {
        conf::Settings conf;
        conf.set("address", "order", c.order);
        conf.set("address", "sources", c.enabled);
        conf.set("address", "router_ms", "-5");
        conf.set("address", "use_ipv6", "perhaps");
        const sources::Settings s = sources::readSettings(conf);
        EXPECT_EQ(s.tried(), c.tried) << c.order << " / " << c.enabled;
        EXPECT_EQ(s.order.size(), 4u);
        EXPECT_EQ(s.routerBound.count(), 2000);
        EXPECT_FALSE(s.useIPv6);
    }
}

TEST(AddressRules, ReasonLine) {
    EXPECT_EQ(sources::reasonLine({{sources::Source::Name, "", "127.0.1.1 is a loopback address"},
                                   {sources::Source::Router, "", "no gateway answered in 1 s"}}),
              "name: 127.0.1.1 is a loopback address; router: no gateway answered in 1 s");
    EXPECT_EQ(sources::reasonLine({{sources::Source::Interfaces, "198.20.77.1", ""}}),
              "interfaces: 198.20.77.1");
}

// A netlink message of the given type with an ifaddrmsg or rtmsg body.
template <class Body> std::vector<char> message(int type, Body body, int table = -1) {
    // The buffer leaves room for the header, the aligned body and one 32-bit route attribute. It
    // is zero-filled, so any field the caller does not set reads as zero.
    std::vector<char> buf(NLMSG_SPACE(sizeof(Body)) + RTA_SPACE(sizeof(std::uint32_t)), 0);
    auto* h = reinterpret_cast<nlmsghdr*>(buf.data());
    h->nlmsg_type = static_cast<std::uint16_t>(type);
    // With no table attribute, the message length covers only the header and body, and the spare
    // attribute space lies outside the message.
    h->nlmsg_len = NLMSG_LENGTH(sizeof(Body));
    std::memcpy(NLMSG_DATA(h), &body, sizeof body);
    if (table >= 0) {
        // The attribute starts right after the aligned body, where attribute parsing begins.
        auto* a = reinterpret_cast<rtattr*>(buf.data() + NLMSG_SPACE(sizeof(Body)));
        a->rta_type = RTA_TABLE;
        a->rta_len = RTA_LENGTH(sizeof(std::uint32_t));
        const std::uint32_t t = static_cast<std::uint32_t>(table);
        std::memcpy(RTA_DATA(a), &t, sizeof t);
        // The length is widened to the whole buffer so that the RTA_TABLE attribute falls inside
        // the message.
        h->nlmsg_len = static_cast<std::uint32_t>(buf.size());
    }
    return buf;
}

TEST(AddressRules, AddressEvents) {
    // A zero destination length makes these route messages default routes. A /32 destination makes
    // a host route, which does not count as an address event.
    rtmsg defaultRoute{};
    defaultRoute.rtm_family = AF_INET;
    defaultRoute.rtm_table = RT_TABLE_MAIN;
    rtmsg hostRoute = defaultRoute;
    hostRoute.rtm_dst_len = 32;
    // The local-table case gives the table both in rtm_table and as an RTA_TABLE attribute, so it
    // is refused whichever of the two is read.
    rtmsg localTable = defaultRoute;
    localTable.rtm_table = RT_TABLE_LOCAL;
    rtmsg v6Default = defaultRoute;
    v6Default.rtm_family = AF_INET6;
    const struct {
        const char* name;
        std::vector<char> msg;
        bool event;
    } cases[] = {
        {"new address", message(RTM_NEWADDR, ifaddrmsg{}), true},
        {"address gone", message(RTM_DELADDR, ifaddrmsg{}), true},
        {"default route", message(RTM_NEWROUTE, defaultRoute), true},
        {"default route gone", message(RTM_DELROUTE, defaultRoute), true},
        {"IPv6 default route", message(RTM_NEWROUTE, v6Default), true},
        {"a host route", message(RTM_NEWROUTE, hostRoute), false},
        {"the local table", message(RTM_NEWROUTE, localTable, RT_TABLE_LOCAL), false},
        {"link change", message(RTM_NEWLINK, ifaddrmsg{}), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hosted::isAddressEvent(c.msg.data(), c.msg.size()), c.event) << c.name;
    // A message that claims more bytes than it has is not read.
    auto cut = message(RTM_NEWADDR, ifaddrmsg{});
    // The header claims a full message, but only sizeof(nlmsghdr) - 1 bytes are passed, fewer than
    // even a header needs.
    EXPECT_FALSE(hosted::isAddressEvent(cut.data(), sizeof(nlmsghdr) - 1));
}

} // namespace
