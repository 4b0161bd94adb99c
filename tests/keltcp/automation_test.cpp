// The automation layer: variants, by-reference arguments, property bags, events.
#include "outside/automation/control.h"
#include "outside/automation/dispatch.h"

#include <gtest/gtest.h>

namespace vt::automation {
namespace {

// True reads as -1 and false as 0. A value too wide for 16 bits gives nullopt rather than
// wrapping. Text converts with blanks around it ignored but trailing letters refused. An empty
// Variant reads as 0 and "".
TEST(Variant, ConversionsAndBooleans) {
    EXPECT_EQ(Variant(true).toInt32(), -1);
    EXPECT_EQ(Variant(false).toInt32(), 0);
    EXPECT_EQ(Variant(true).type(), VarType::Bool);
    EXPECT_EQ(Variant(std::int16_t{-5}).toString(), "-5");
    EXPECT_EQ(Variant(70000).toInt16(), std::nullopt);
    EXPECT_EQ(Variant(70000).toInt32(), 70000);
    EXPECT_EQ(Variant(" 80 ").toInt16(), 80);
    EXPECT_EQ(Variant("80abc").toInt32(), std::nullopt);
    EXPECT_EQ(Variant().toInt32(), 0);
    EXPECT_EQ(Variant().toString(), "");
    EXPECT_TRUE(Variant("True").toBool());
    EXPECT_FALSE(Variant(std::int16_t{0}).toBool());
}

// A by-reference Variant reports the referenced type and converts each assigned value to it.
// assign returns false and leaves the target alone when the value does not fit. A plain Variant
// simply takes the new value and its type.
TEST(Variant, ReferencesWriteThroughWithTheReferencedType) {
    std::int16_t port = 80;
    std::int32_t count = 0;
    std::string text = "old";
    Variant p = Variant::ref(&port), c = Variant::ref(&count), t = Variant::ref(&text);
    EXPECT_TRUE(p.isByRef());
    EXPECT_EQ(p.type(), VarType::Int16);
    EXPECT_EQ(p.value(), Variant(std::int16_t{80}));
    EXPECT_TRUE(p.assign(8080));
    EXPECT_EQ(port, 8080);
    EXPECT_FALSE(p.assign(70000)); // does not fit: unchanged
    EXPECT_EQ(port, 8080);
    EXPECT_TRUE(c.assign("12"));
    EXPECT_EQ(count, 12);
    EXPECT_TRUE(t.assign(42));
    EXPECT_EQ(text, "42");
    Variant plain(std::int16_t{1});
    EXPECT_TRUE(plain.assign("x"));
    EXPECT_EQ(plain.toString(), "x");
}

// write stores nothing when the value equals the given default, so a bag of defaults stays empty.
// read returns the caller's default for absent names. sameValue matches numbers across widths, but
// not text against a number.
TEST(PropertyBag, ReadsWithDefaultsAndOmitsDefaults) {
    PropertyBag bag;
    bag.write("PLocalPort", std::int16_t{0}, 0);
    bag.write("PRemoteHostName", "", "");
    EXPECT_TRUE(bag.values().empty());
    bag.write("PLocalPort", std::int16_t{8080}, 0);
    bag.write("PLocalIP", "10.0.0.1", "127.0.0.1");
    EXPECT_EQ(bag.read("PLocalPort", 0).toInt32(), 8080);
    EXPECT_EQ(bag.read("PMissing", "def").toString(), "def");
    // Writing the default again removes the stored value.
    bag.write("PLocalIP", "127.0.0.1", "127.0.0.1");
    EXPECT_FALSE(bag.contains("PLocalIP"));
    EXPECT_TRUE(sameValue(Variant(std::int16_t{3}), Variant(3)));
    EXPECT_FALSE(sameValue(Variant("3"), Variant(3)));
}

// The sink records each DISPID and writes 1234 through the first argument. Before advise, firing
// does nothing and unadvise reports no connection. After unadvise, events no longer reach the
// sink.
TEST(Events, SinkGetsEventsAndCanChangeByReferenceArguments) {
    std::vector<DISPID> seen;
    auto sink = makeEventSink([&](DISPID id, std::vector<Variant>& args) {
        seen.push_back(id);
        if (!args.empty())
            args[0].assign(1234);
    });
    EventConnection connection;
    std::vector<Variant> none;
    connection.fire(9, none); // nobody connected: nothing happens
    EXPECT_EQ(connection.unadvise(), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(connection.advise(sink.get()), com::S_OK);
    std::int16_t port = 0;
    std::vector<Variant> args{Variant::ref(&port)};
    connection.fire(1, args);
    EXPECT_EQ(seen, std::vector<DISPID>{1});
    EXPECT_EQ(port, 1234);
    EXPECT_EQ(connection.unadvise(), com::S_OK);
    connection.fire(2, none);
    EXPECT_EQ(seen.size(), 1u);
}

// Lookup ignores letter case but needs the whole name: a prefix gives DISPID_UNKNOWN.
TEST(Dispatch, NamesIgnoreLetterCase) {
    const std::vector<DispatchName> table = {{"MVersion", 7}, {"PState", 8}};
    EXPECT_EQ(findDispatchId(table, "mversion"), 7);
    EXPECT_EQ(findDispatchId(table, "PSTATE"), 8);
    EXPECT_EQ(findDispatchId(table, "MVersio"), DISPID_UNKNOWN);
}

} // namespace
} // namespace vt::automation
