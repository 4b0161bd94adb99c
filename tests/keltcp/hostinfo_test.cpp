// Host information, run in a namespace whose hosts file gives the host name "vthost" two
// addresses (192.0.2.10 first, then 198.51.100.7), or none for "lonely".
#include "harness.h"

#include <gtest/gtest.h>

namespace vt::keltcp::test {
namespace {

TEST(HostInfo, LocalNameAndAddressesInTheResolversOrder) {
    Container c;
    EXPECT_EQ(c.call(dispid::MGetLocalHostName).toString(), "vthost");
    EXPECT_EQ(c.error(), 0);
    const std::pair<std::int16_t, const char*> cases[] = {
        {0, "192.0.2.10"}, {1, "198.51.100.7"}, {2, ""}, {-1, "192.0.2.10"}};
    for (auto [n, address] : cases) {
        EXPECT_EQ(localHostIPnth(c.control(), n), address) << n;
        EXPECT_EQ(c.error(), 0) << n;
    }
    EXPECT_EQ(c.call(dispid::MGetLocalHostIP).toString(), "192.0.2.10");
    EXPECT_EQ(localHostName(c.control()), "vthost");
    // A by-value argument is taken as well.
    EXPECT_EQ(c.call(dispid::MGetLocalHostIPnth, {std::int16_t{1}}).toString(), "198.51.100.7");
    EXPECT_EQ(c.state(), 0);
    Container::spin(std::chrono::milliseconds(100));
    EXPECT_TRUE(c.events.empty());
}

TEST(HostInfo, LookupsByNameAndByAddress) {
    Container c;
    struct Case {
        const char* query;
        const char* name;
        const char* address;
    };
    const Case cases[] = {
        {"vthost", "www.example.test", "192.0.2.10"},
        {"gw.example.test", "gw.example.test", "198.51.100.7"},
        {"198.51.100.7", "gw.example.test", "198.51.100.7"}, // by address: reverse lookup
        {"127.0.0.1", "localhost", "127.0.0.1"},
    };
    for (const auto& k : cases) {
        c.events.clear();
        EXPECT_EQ(*c.call(dispid::MGetHostInfo, {k.query}).toInt32(), 0) << k.query;
        EXPECT_EQ(c.state(), state::LookingUp);
        ASSERT_GE(c.waitEvent(event::EHostInfo), 0) << k.query;
        ASSERT_EQ(c.events.size(), 1u);
        EXPECT_EQ(c.events[0].text(0), k.name);
        EXPECT_EQ(c.events[0].text(1), k.address);
        EXPECT_EQ(c.state(), state::LookingUp); // left standing
        EXPECT_EQ(c.error(), 0);
        EXPECT_EQ(c.get(dispid::PRemoteIP).toString(), "0.0.0.0");
    }
}

TEST(HostInfo, FailuresAndCancelling) {
    Container c;
    // Empty: status 1 and no event.
    EXPECT_EQ(*c.call(dispid::MGetHostInfo, {""}).toInt32(), 1);
    EXPECT_EQ(c.error(), 1);
    // Not resolvable, by name and by address (no name for it).
    for (const char* query : {"nosuch.example.test", "192.0.2.99"}) {
        c.events.clear();
        EXPECT_EQ(*c.call(dispid::MGetHostInfo, {query}).toInt32(), 0);
        ASSERT_GE(c.waitEvent(event::EError), 0) << query;
        Container::spin(std::chrono::milliseconds(50));
        ASSERT_EQ(c.events.size(), 1u) << query; // no socket: MClose raises nothing
        EXPECT_EQ(c.events[0].number(), 1);
        EXPECT_EQ(c.events[0].text(1), "HostName not resolved (Timeout?)");
        EXPECT_EQ(c.error(), 0); // MClose ran after the report
        EXPECT_EQ(c.state(), 0);
    }
    // A second lookup cancels the first: only the second is reported. While a lookup holds
    // the transfer buffer, MSend is refused without an event.
    c.events.clear();
    c.call(dispid::MGetHostInfo, {"www.example.test"});
    std::string text = "x";
    EXPECT_EQ(*c.call(dispid::MSend, {Variant::ref(&text)}).toInt32(), 1);
    EXPECT_EQ(c.error(), 1);
    c.call(dispid::MGetHostInfo, {"gw.example.test"});
    ASSERT_GE(c.waitEvent(event::EHostInfo), 0);
    Container::spin(std::chrono::milliseconds(300));
    ASSERT_EQ(c.events.size(), 1u);
    EXPECT_EQ(c.events[0].text(0), "gw.example.test");
    // The control stays usable: closing ends the lookup state.
    c.call(dispid::MClose);
    EXPECT_EQ(c.state(), 0);
}

TEST(Unresolvable, OwnNameThatDoesNotResolveGivesLoopback) {
    Container c;
    EXPECT_EQ(c.call(dispid::MGetLocalHostName).toString(), "lonely");
    for (std::int16_t n : {0, 1, -1}) {
        EXPECT_EQ(localHostIPnth(c.control(), n), "127.0.0.1");
        EXPECT_EQ(c.error(), 1);
    }
    EXPECT_EQ(c.call(dispid::MGetLocalHostIP).toString(), "127.0.0.1");
    EXPECT_EQ(c.error(), 1);
    EXPECT_EQ(c.state(), 0);
    EXPECT_TRUE(c.events.empty());
}

} // namespace
} // namespace vt::keltcp::test
