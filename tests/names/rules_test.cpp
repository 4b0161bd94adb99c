// The names' rules as tables: what a server's answer means, the URL template, when an entry is
// sound, when an update is due, the waits after failures, the state and the list as text, and
// the IPv6 address choice over the kernel's flags.
#include "names/rules.h"
#include "publish/sources/ipv6.h"

#include <gtest/gtest.h>

using namespace vt;
using namespace vt::names;

namespace {

// A DNS-method entry that check() accepts as it stands; the other fixtures and most cases of
// EntriesThatCannotBeUsed start from it and change one field. Its revision is the one the facts
// and stops in WhenAnUpdateIsDue carry, so those count as belonging to the current settings.
Name dnsName() {
    Name n;
    n.id = "0123456789abcdef";
    n.revision = "00000000000000a1";
    n.host = "home.example.test";
    n.server = "192.0.2.53";
    n.keyName = "vantora-key.example.test";
    n.secret = "c2VjcmV0c2VjcmV0c2VjcmV0";
    return n;
}

// The protocol entry keeps the DNS entry's id, revision and host but drops the server and key
// name. Its secret holds an ampersand and a blank, so the encoding tests can see both escaped as
// %26 and %20.
Name httpName() {
    Name n = dnsName();
    n.server.clear();
    n.keyName.clear();
    n.method = Method::Http;
    n.url = "https://dyn.example.test";
    n.user = "me";
    n.secret = "p&ss word";
    return n;
}

// The user is cleared, so no basic authentication goes with the request. The URL holds three
// placeholders for expand() to fill: the host, the address and the secret.
Name templateName() {
    Name n = httpName();
    n.method = Method::Template;
    n.url = "https://dyn.example.test/set?h={name}&ip={address}&t={password}";
    n.user.clear();
    return n;
}

TEST(NamesAnswers, TheHttpProtocol) {
    struct Case {
        long status;
        const char* body;
        Verdict verdict;
        const char* code;
        // Only a substring is checked, so the rest of the text can be reworded without breaking
        // the table.
        const char* words; // a part of the words
    } cases[] = {
        {200, "good 198.51.100.7\n", Verdict::Accepted, "good", "took 198.51.100.7"},
        {200, "nochg 198.51.100.7", Verdict::Accepted, "nochg", "already had 198.51.100.7"},
        {200, "good 203.0.113.1", Verdict::Accepted, "good", "it names 203.0.113.1"},
        {200, "GOOD 198.51.100.7\r\n", Verdict::Accepted, "good", "took"},
        {401, "badauth", Verdict::Permanent, "badauth", "user name or password"},
        {200, "notfqdn", Verdict::Permanent, "notfqdn", "fully qualified"},
        {200, "nohost", Verdict::Permanent, "nohost", "no such host"},
        {200, "numhost", Verdict::Permanent, "numhost", "number of host"},
        {200, "abuse", Verdict::Permanent, "abuse", "blocked"},
        {200, "badagent", Verdict::Permanent, "badagent", "this program"},
        {200, "!donator", Verdict::Permanent, "!donator", "paid"},
        {200, "dnserr", Verdict::Transient, "dnserr", "DNS failed"},
        {200, "911", Verdict::Transient, "911", "down"},
        {401, "", Verdict::Permanent, "HTTP 401", "user name or password"},
        {503, "<html>busy</html>", Verdict::Transient, "HTTP 503", "failed"},
        {429, "", Verdict::Transient, "HTTP 429", "fewer requests"},
        {301, "", Verdict::Permanent, "HTTP 301", "elsewhere"},
        {404, "not here", Verdict::Permanent, "HTTP 404", "refused"},
        {200, "<html>login</html>\x01", Verdict::Transient, "unknown", "not understood"},
        {200, "", Verdict::Transient, "unknown", "empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // The third argument is the address that was sent, which the words compare with the one
        // the server names.
        const Answer a = readProtocolAnswer(c.status, c.body, "198.51.100.7");
        EXPECT_EQ(a.verdict, c.verdict);
        EXPECT_EQ(a.code, c.code);
        EXPECT_NE(a.words.find(c.words), std::string::npos) << a.words;
    }
}

// With successStatus 0 and no successText, a 200 is enough. A nonzero successStatus must match the
// status exactly, otherwise the answer is transient. successText need only appear somewhere in the
// body, as "OK" does inside "status: OK\n". 401, 403, 404 and a redirect are permanent, while 500
// and 429 are transient.
TEST(NamesAnswers, ATemplate) {
    struct Case {
        int successStatus;
        const char* successText;
        long status;
        const char* body;
        Verdict verdict;
    } cases[] = {
        {0, "", 200, "whatever", Verdict::Accepted},
        {0, "OK", 200, "status: OK\n", Verdict::Accepted},
        {0, "OK", 200, "KO", Verdict::Transient},
        {201, "", 201, "", Verdict::Accepted},
        {201, "", 200, "", Verdict::Transient},
        {0, "", 401, "", Verdict::Permanent},
        {0, "", 403, "", Verdict::Permanent},
        {0, "", 404, "", Verdict::Permanent},
        {0, "", 302, "", Verdict::Permanent},
        {0, "", 500, "", Verdict::Transient},
        {0, "", 429, "", Verdict::Transient},
    };
    for (const Case& c : cases) {
        // The expected codes and words are not checked here, only the verdict, so each row resets
        // the two success fields on a fresh template entry.
        Name n = templateName();
        n.successStatus = c.successStatus;
        n.successText = c.successText;
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        EXPECT_EQ(readTemplateAnswer(n, c.status, c.body).verdict, c.verdict);
    }
}

// The numbers are DNS response codes (0 NOERROR, 1 FORMERR, 2 SERVFAIL, 4 NOTIMP, 5 REFUSED, 9
// NOTAUTH, 10 NOTZONE) and TSIG errors (16 BADSIG, 17 BADKEY, 18 BADTIME). A NOERROR without a
// valid signature is not taken as done and comes back as "unsigned". With NOTAUTH and a TSIG
// error, the code is the TSIG error's name. BADTIME stays transient while the other refusals are
// permanent.
TEST(NamesAnswers, ADnsUpdate) {
    struct Case {
        int rcode, tsigError;
        bool signedOk;
        Verdict verdict;
        const char* code;
    } cases[] = {
        {0, 0, true, Verdict::Accepted, "NOERROR"},   {0, 0, false, Verdict::Transient, "unsigned"},
        {2, 0, true, Verdict::Transient, "SERVFAIL"}, {5, 0, true, Verdict::Permanent, "REFUSED"},
        {9, 0, false, Verdict::Permanent, "NOTAUTH"}, {9, 16, false, Verdict::Permanent, "BADSIG"},
        {9, 17, false, Verdict::Permanent, "BADKEY"}, {9, 18, false, Verdict::Transient, "BADTIME"},
        {10, 0, true, Verdict::Permanent, "NOTZONE"}, {4, 0, true, Verdict::Permanent, "NOTIMP"},
        {1, 0, true, Verdict::Permanent, "FORMERR"},
    };
    for (const Case& c : cases) {
        const Answer a = readDnsAnswer(c.rcode, c.tsigError, c.signedOk);
        EXPECT_EQ(a.verdict, c.verdict) << c.code;
        EXPECT_EQ(a.code, c.code);
        // The words must contain the code name itself, so a user reading them can look the code
        // up.
        EXPECT_NE(a.words.find(c.code), std::string::npos) << a.words;
    }
}

// Only the first line is kept, with surrounding blanks trimmed. ESC (0x1b) and DEL (0x7f) each
// become '?', and a long line is cut to 200 bytes.
TEST(NamesAnswers, FirstLineIsSafeToShow) {
    EXPECT_EQ(firstLine("good 1.2.3.4\r\nsecond"), "good 1.2.3.4");
    EXPECT_EQ(firstLine("  a\x1b[31mb\x7f "), "a?[31mb?");
    EXPECT_EQ(firstLine(std::string(300, 'x')).size(), 200u);
}

// Each placeholder's value is percent-encoded: the colons of the IPv6 address become %3A, the
// blank of the password %20 and its ampersand %26. An unknown placeholder stays as written, and a
// placeholder may appear more than once.
TEST(NamesTemplate, PlaceholdersAreEncoded) {
    Name n = templateName();
    n.user = "m e";
    EXPECT_EQ(
        expand(n.url, n, "2001:db8::7"),
        "https://dyn.example.test/set?h=home.example.test&ip=2001%3Adb8%3A%3A7&t=p%26ss%20word");
    EXPECT_EQ(expand("{user}/{unknown}/{name}{name}", n, "x"),
              "m%20e/{unknown}/home.example.testhome.example.test");
    // Letters, digits and - . _ ~ pass through; every other byte is encoded in uppercase hex,
    // including each of the two UTF-8 bytes of é.
    EXPECT_EQ(percentEncoded("aZ0-._~ /?=&%\xc3\xa9"), "aZ0-._~%20%2F%3F%3D%26%25%C3%A9");
}

// Whatever path or query the configured URL has, protocolUrl keeps only the scheme and host and
// builds /nic/update with hostname and myip. A trailing slash does not double the separator, and a
// query already present (hostname=x) is replaced, not kept.
TEST(NamesTemplate, TheProtocolsAddress) {
    Name n = httpName();
    for (const char* base :
         {"https://dyn.example.test", "https://dyn.example.test/",
          "https://dyn.example.test/nic/update", "https://dyn.example.test/nic/update?hostname=x"})
        EXPECT_EQ(
            protocolUrl(Name{[&] {
                            // The immediately called lambda copies the entry with one base URL, so
                            // each row differs from httpName() only in url.
                            Name m = n;
                            m.url = base;
                            return m;
                        }()},
                        "198.51.100.7"),
            "https://dyn.example.test/nic/update?hostname=home.example.test&myip=198.51.100.7")
            << base;
}

// Each case starts from dnsName(), applies its change, and compares the part of check()'s error
// text before the first colon with the field named. An empty field means the entry must pass.
TEST(NamesCheck, EntriesThatCannotBeUsed) {
    struct Case {
        const char* what;
        std::function<void(Name&)> change;
        // The field must be the error text's prefix before ':', so error texts have to keep the
        // form "field: reason".
        const char* field; // "" when sound
    } cases[] = {
        {"a sound DNS entry", [](Name&) {}, ""},
        {"a sound protocol entry", [](Name& n) { n = httpName(); }, ""},
        {"a sound template", [](Name& n) { n = templateName(); }, ""},
        {"a plain http template without secrets",
         [](Name& n) {
             // A plain http template passes when it carries neither a password placeholder nor a
             // user, since nothing secret then crosses the wire.
             n = templateName();
             n.url = "http://lan.example.test/?ip={address}";
         },
         ""},
        {"no dot in the host", [](Name& n) { n.host = "home"; }, "host"},
        {"a blank in the host", [](Name& n) { n.host = "ho me.example.test"; }, "host"},
        {"a 64-byte label", [](Name& n) { n.host = std::string(64, 'a') + ".test"; }, "host"},
        {"no family",
         [](Name& n) {
             // An entry must carry at least one of IPv4 and IPv6.
             n.ipv4 = false;
             n.ipv6 = false;
         },
         "families"},
        {"TTL 0", [](Name& n) { n.ttl = 0; }, "ttl"},
        {"no server", [](Name& n) { n.server.clear(); }, "server"},
        {"port 0", [](Name& n) { n.port = 0; }, "port"},
        {"a zone beside the name", [](Name& n) { n.zone = "other.test"; }, "zone"},
        {"a zone that holds the name", [](Name& n) { n.zone = "example.test."; }, ""},
        {"md5", [](Name& n) { n.algorithm = "hmac-md5"; }, "algorithm"},
        {"sha512", [](Name& n) { n.algorithm = "hmac-sha512"; }, ""},
        {"a secret that is not base64", [](Name& n) { n.secret = "not base64!"; }, "secret"},
        {"no secret", [](Name& n) { n.secret.clear(); }, "secret"},
        {"the protocol over http",
         [](Name& n) {
             // The update protocol always sends a user and password, so it is refused over http.
             n = httpName();
             n.url = "http://dyn.example.test";
         },
         "url"},
        {"credentials in the address",
         [](Name& n) {
             n = httpName();
             // Credentials inside the URL are refused even over https.
             n.url = "https://me:pw@dyn.example.test";
         },
         "url"},
        {"the protocol without a user",
         [](Name& n) {
             n = httpName();
             n.user.clear();
         },
         "user"},
        {"a password over http",
         [](Name& n) {
             n = templateName();
             // A password placeholder is refused over http.
             n.url = "http://dyn.example.test/?p={password}";
         },
         "url"},
        {"basic authentication over http",
         [](Name& n) {
             n = templateName();
             // A user on a template means basic authentication, which is refused over http even
             // without a password placeholder.
             n.url = "http://dyn.example.test/?ip={address}";
             n.user = "me";
         },
         "url"},
        {"a body with GET",
         [](Name& n) {
             n = templateName();
             // templateName() leaves post unset, so a body with a GET is refused.
             n.body = "ip={address}";
         },
         "body"},
        {"status 42",
         [](Name& n) {
             n = templateName();
             // 42 is not an HTTP status, so check() names successStatus.
             n.successStatus = 42;
         },
         "successStatus"},
    };
    for (const Case& c : cases) {
        Name n = dnsName();
        c.change(n);
        const Status s = check(n);
        // For sound entries the error text is printed only on failure, to show which rule fired.
        if (std::string(c.field).empty())
            EXPECT_TRUE(s.ok()) << c.what << ": " << s.error().text;
        else
            EXPECT_EQ(s.ok() ? "" : s.error().text.substr(0, s.error().text.find(':')), c.field)
                << c.what;
    }
}

TEST(NamesDecide, WhenAnUpdateIsDue) {
    // Default settings: refresh is zero, so an unchanged address is never sent again on a timer.
    Settings every{};
    Settings refresh{};
    refresh.refresh = std::chrono::hours(24);
    const std::int64_t now = 1'700'000'000;
    Fact current = freshFact("00000000000000a1");
    current.address = "198.51.100.7";
    current.acceptedAt = now - 100;
    Fact failed = current;
    failed.failures = 2;
    // The next try is 60 s after now, so a changed address still waits. failedLongAgo's next try
    // is 1 s in the past, so it sends.
    failed.nextTry = now + 60;
    Fact failedLongAgo = failed;
    failedLongAgo.nextTry = now - 1;
    Fact otherRevision = current;
    otherRevision.revision = "00000000000000a0";
    Fact old = current;
    // Accepted 25 h before now, one hour past the 24 h refresh of the "refresh due" row.
    old.acceptedAt = now - 25 * 3600;
    const Stop none{};
    // A stop pairs a revision with its reason and only holds while the entry's revision matches;
    // stoppedBefore names an older one.
    const Stop stopped{"00000000000000a1", "the server refused (REFUSED)"};
    const Stop stoppedBefore{"00000000000000a0", "the server refused (REFUSED)"};
    struct Case {
        const char* what;
        Family family;
        Fact fact;
        Stop stop;
        const char* address;
        bool force;
        Settings settings;
        Step step;
    } cases[] = {
        {"unchanged", Family::V4, current, none, "198.51.100.7", false, every, Step::Unchanged},
        {"changed", Family::V4, current, none, "198.51.100.8", false, every, Step::Send},
        {"never sent", Family::V4, Fact{}, none, "198.51.100.7", false, every, Step::Send},
        {"update now", Family::V4, current, none, "198.51.100.7", true, every, Step::Send},
        {"no address", Family::V4, current, none, "", true, every, Step::NoAddress},
        {"not carried", Family::V6, current, none, "2001:db8::1", true, every, Step::NotCarried},
        {"stopped", Family::V4, current, stopped, "198.51.100.8", true, every, Step::Stopped},
        {"stopped before the settings changed", Family::V4, current, stoppedBefore, "198.51.100.8",
         false, every, Step::Send},
        {"waiting after failures", Family::V4, failed, none, "198.51.100.8", false, every,
         Step::Waiting},
        {"the wait ran out", Family::V4, failedLongAgo, none, "198.51.100.8", false, every,
         Step::Send},
        {"update now while waiting", Family::V4, failed, none, "198.51.100.8", true, every,
         Step::Send},
        {"the settings changed since", Family::V4, otherRevision, none, "198.51.100.7", false,
         every, Step::Send},
        {"refresh not due", Family::V4, current, none, "198.51.100.7", false, refresh,
         Step::Unchanged},
        {"refresh due", Family::V4, old, none, "198.51.100.7", false, refresh, Step::Send},
        {"no refresh by default", Family::V4, old, none, "198.51.100.7", false, every,
         Step::Unchanged},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decide(dnsName(), c.family, c.fact, c.stop, c.address, now, c.force, c.settings),
                  c.step)
            << c.what;
}

// The wait is zero with no failures, then the first wait doubled once per further failure:
// 60·2^(n−1). For n = 6 that would be 1920, which is capped at 1800. A count of 1000 still yields
// the cap.
TEST(NamesDecide, WaitsGrowToHalfAnHour) {
    using std::chrono::seconds;
    const int expected[] = {0, 60, 120, 240, 480, 960, 1800, 1800, 1800};
    for (int n = 0; n < 9; ++n)
        EXPECT_EQ(retryDelay(n, seconds(60), seconds(1800)).count(), expected[n]) << n;
    EXPECT_EQ(retryDelay(1000, seconds(60), seconds(1800)).count(), 1800);
}

// The first failure at 1000 leaves failures 1 and the next try at 1060 (a 60 s wait). The address
// stays empty because nothing was accepted. The second failure at 1060 waits 120 s, to 1180. The
// success at 1200 stores the revision, the address, the time and the message, and resets failures
// and the next try to 0.
TEST(NamesDecide, WhatATryLeaves) {
    const Name n = dnsName();
    const Settings s{};
    Fact f = afterTry(Fact{}, n, "198.51.100.7", noAnswer("no answer in 5 s"), 1000, s);
    EXPECT_EQ(f.failures, 1);
    EXPECT_EQ(f.nextTry, 1060);
    EXPECT_EQ(f.address, "");
    f = afterTry(f, n, "198.51.100.7", noAnswer("no answer in 5 s"), 1060, s);
    EXPECT_EQ(f.nextTry, 1180);
    f = afterTry(f, n, "198.51.100.7", readDnsAnswer(0, 0, true), 1200, s);
    EXPECT_EQ(f, (Fact{n.revision, "198.51.100.7", 1200, "198.51.100.7", 1200, 0, 0,
                       "the server took the update (NOERROR)"}));
    // A fact of older settings starts again.
    Fact older = f;
    older.revision = "ffffffffffffffff";
    older.failures = 5;
    // The older fact's five failures belong to other settings, so the count restarts and this
    // failure makes it 1, not 6.
    EXPECT_EQ(afterTry(older, n, "198.51.100.8", noAnswer("x"), 1300, s).failures, 1);
}

// setFact and setStop write into a conf::Settings, and text() followed by parse() must give back
// the same fact and stop. Both are bound to the entry's revision: a changed revision reads a fresh
// fact and no stop.
TEST(NamesState, SurvivesItsText) {
    conf::Settings state;
    const Name n = dnsName();
    const Fact f{n.revision, "2001:db8::7", 1200, "2001:db8::8", 1300, 3, 1540, "no answer"};
    setFact(state, n, Family::V6, f);
    setStop(state, n, {n.revision, "the server refused (REFUSED)"});
    const conf::Settings back = conf::Settings::parse(state.text());
    EXPECT_EQ(factOf(back, n, Family::V6), f);
    EXPECT_TRUE(stopOf(back, n).stopped(n));
    // Only IPv6 was written, so IPv4 reads as a fresh fact of the entry's revision.
    EXPECT_EQ(factOf(back, n, Family::V4), freshFact(n.revision));
    // Another revision of the entry sees none of it.
    Name changed = n;
    changed.revision = "00000000000000b2";
    EXPECT_EQ(factOf(back, changed, Family::V6), freshFact(changed.revision));
    EXPECT_FALSE(stopOf(back, changed).stopped(changed));
    // A removed name's state goes.
    conf::Settings pruned = back;
    // With no names listed, everything is removed and the text is empty. With the entry listed,
    // nothing changes.
    forgetOthers(pruned, {});
    EXPECT_EQ(pruned.text(), "");
    pruned = back;
    forgetOthers(pruned, {n});
    EXPECT_EQ(pruned, back);
}

// toJson(list, true) keeps secrets, and parsing that text gives back the same list without calling
// makeId, since both entries have ids. toJson(list, false) holds neither a secret's value nor the
// key "secret", and reading it leaves the secret empty. An entry without an id gets one from
// makeId, 16 characters long and different from its revision.
TEST(NamesList, JsonRoundTripAndSecrets) {
    const std::vector<Name> list{dnsName(), [] {
                                     Name n = templateName();
                                     n.id = "1111111111111111";
                                     n.host = "cam.example.test";
                                     n.post = true;
                                     n.body = "ip={address}";
                                     n.successStatus = 201;
                                     n.ipv6 = true;
                                     return n;
                                 }()};
    int made = 0;
    // Each call gives 14 nines followed by 10, 11 and so on: a distinct 16-character id each time,
    // while made counts the calls.
    const auto makeId = [&made] { return "99999999999999" + std::to_string(10 + made++); };
    auto back = fromJson(toJson(list, true), makeId);
    ASSERT_TRUE(back.ok()) << back.error().text;
    EXPECT_EQ(back.value(), list);
    EXPECT_EQ(made, 0);
    const std::string bare = toJson(list, false);
    EXPECT_EQ(bare.find(list[0].secret), std::string::npos);
    EXPECT_EQ(bare.find("secret"), std::string::npos);
    auto noSecrets = fromJson(bare, makeId);
    ASSERT_TRUE(noSecrets.ok()) << noSecrets.error().text;
    EXPECT_EQ(noSecrets.value()[0].secret, "");
    // An entry without an id gets one.
    auto fresh = fromJson(R"({"format":"vantora-names","version":1,"names":[
        {"host":"a.example.test","method":"dns","server":"192.0.2.1","keyName":"k"}]})",
                          makeId);
    ASSERT_TRUE(fresh.ok()) << fresh.error().text;
    EXPECT_EQ(fresh.value()[0].id.size(), 16u);
    EXPECT_NE(fresh.value()[0].id, fresh.value()[0].revision);
}

// Errors name the faulty path within the list, such as names[0].ttl. A wrong format or an unknown
// version reads as "not a list". An unknown key is refused, a number given as a string is refused,
// and hosts differing only in case count as the same name.
TEST(NamesList, BrokenListsNameTheirFault) {
    // Every case is refused, so the constant id is never the subject of a check.
    const auto makeId = [] { return std::string("0000000000000001"); };
    struct Case {
        const char* json;
        const char* error;
    } cases[] = {
        {"[]", "not a list"},
        {R"({"format":"vantora-names","version":2,"names":[]})", "not a list"},
        {R"({"format":"vantora-names","version":1,"names":[{"host":"a.test","method":"ftp"}]})",
         "names[0].method"},
        {R"({"format":"vantora-names","version":1,"names":[{"host":"a.test","method":"dns","colour":1}]})",
         "names[0].colour"},
        {R"({"format":"vantora-names","version":1,"names":[{"host":"a b","method":"dns"}]})",
         "names[0].host"},
        {R"({"format":"vantora-names","version":1,"names":[{"host":"a.test","method":"dns","ttl":"60"}]})",
         "names[0].ttl"},
        {R"({"format":"vantora-names","version":1,"names":[
            {"host":"a.test","method":"dns","server":"s","keyName":"k"},
            {"host":"A.test","method":"dns","server":"s","keyName":"k"}]})",
         "listed twice"},
    };
    for (const Case& c : cases) {
        auto r = fromJson(c.json, makeId);
        ASSERT_FALSE(r.ok()) << c.json;
        EXPECT_NE(r.error().text.find(c.error), std::string::npos) << r.error().text;
    }
}

// An edit that changes nothing keeps the old revision. A change keeps the id and takes the new
// revision. An empty Name as the "before" stands for a new entry, which takes both new values.
TEST(NamesList, AnEditKeepsTheIdAndMarksAChange) {
    const Name before = dnsName();
    EXPECT_EQ(edited(before, before, "new-id", "new-rev").revision, before.revision);
    Name after = before;
    after.ttl = 300;
    const Name e = edited(before, after, "new-id", "new-rev");
    EXPECT_EQ(e.id, before.id);
    EXPECT_EQ(e.revision, "new-rev");
    const Name made = edited(Name{}, after, "new-id", "new-rev");
    EXPECT_EQ(made.id, "new-id");
    EXPECT_EQ(made.revision, "new-rev");
}

// Defaults are: no refresh, 5000 ms for DNS, 30000 ms for HTTP, and retries from 60 s growing to
// 1800 s. Writing the defaults leaves the text empty. refresh_hours is read in hours and kept in
// seconds: 720 h gives 2 592 000 s. A dns_ms of 1 is not kept, so the 5000 ms default stays.
TEST(NamesSettings, DefaultsAndBounds) {
    const Settings d = readSettings(conf::Settings{});
    EXPECT_EQ(d.refresh.count(), 0);
    EXPECT_EQ(d.dnsBound.count(), 5000);
    EXPECT_EQ(d.httpBound.count(), 30000);
    EXPECT_EQ(d.retryFirst.count(), 60);
    EXPECT_EQ(d.retryMost.count(), 1800);
    conf::Settings untouched;
    writeSettings(d, untouched);
    EXPECT_EQ(untouched.text(), "");
    const Settings s =
        readSettings(conf::Settings::parse("[names]\nrefresh_hours=720\ndns_ms=1\n"));
    EXPECT_EQ(s.refresh.count(), 720 * 3600);
    EXPECT_EQ(s.dnsBound.count(), 5000);
}

// The IPv6 choice over what the kernel says of an interface's addresses.
TEST(NamesIpv6Choice, PassesOverWhatWouldGoStale) {
    using C = sources::Ipv6Candidate;
    // A preferred lifetime of kForever never runs out, and the reason then says "forever".
    const std::uint32_t endless = sources::kForever;
    // Each candidate is an address, the kernel's flags and a preferred lifetime in seconds. A
    // lifetime of 0 counts as deprecated like the flag. Temporary, tentative, duplicate and
    // link-local addresses are always passed over. Unique local and documentation addresses count
    // only with acceptPrivate, and a global address beats a unique local one. Among the rest the
    // longest lifetime wins, and a tie goes to the first listed.
    struct Case {
        const char* what;
        std::vector<C> candidates;
        bool acceptPrivate;
        const char* chosen;
        // Substrings expected in the reason: passed-over addresses are named with why.
        std::vector<const char*> reasons;
    } cases[] = {
        {"one stable address", {{"2a00:1::10", 0, endless}}, false, "2a00:1::10", {"forever"}},
        {"the privacy address is passed over",
         {{"2a00:1::ab", C::Temporary, 3000}, {"2a00:1::10", 0, 86400}},
         false,
         "2a00:1::10",
         {"2a00:1::ab is temporary"}},
        {"deprecated by its flag or its lifetime",
         {{"2a00:1::1", C::Deprecated, 0}, {"2a00:1::2", 0, 0}, {"2a00:1::3", 0, 600}},
         false,
         "2a00:1::3",
         {"2a00:1::1 is deprecated", "2a00:1::2 is deprecated"}},
        {"unique local and link-local are not published",
         {{"fd00::40", 0, endless}, {"fe80::1", 0, endless}},
         false,
         "",
         {"fd00::40 is a unique local address", "fe80::1 is a link-local address"}},
        {"unique local only inside a network that publishes inside itself",
         {{"fd00::40", 0, endless}, {"fe80::1", 0, endless}},
         true,
         "fd00::40",
         {"fe80::1 is a link-local address"}},
        {"a global address before a unique local one",
         {{"fd00::40", 0, endless}, {"2001:db8::7", 0, 600}},
         true,
         "2001:db8::7",
         {"fd00::40 is a unique local address"}},
        {"the longest preferred lifetime wins",
         {{"2a00:1::1", 0, 3600}, {"2a00:1::2", 0, 7200}, {"2a00:1::3", 0, 1800}},
         false,
         "2a00:1::2",
         {"2a00:1::1 is preferred for 3600 s only"}},
        {"a tie goes to the kernel's first",
         {{"2a00:1::1", 0, 3600}, {"2a00:1::2", 0, 3600}},
         false,
         "2a00:1::1",
         {}},
        {"tentative and failed duplicates",
         {{"2a00:1::1", C::Tentative, endless}, {"2a00:1::2", C::DadFailed, endless}},
         false,
         "",
         {"still being checked", "duplicate"}},
        {"documentation addresses only when asked",
         {{"2001:db8::7", 0, endless}},
         false,
         "",
         {"a documentation address"}},
        {"documentation addresses when asked",
         {{"2001:db8::7", 0, endless}},
         true,
         "2001:db8::7",
         {}},
        {"nothing at all", {}, false, "", {"no IPv6 address"}},
    };
    for (const Case& c : cases) {
        // An empty chosen address means none qualified, and the reason then holds every refusal.
        const sources::Ipv6Choice choice = sources::chooseIPv6(c.candidates, c.acceptPrivate);
        EXPECT_EQ(choice.address, c.chosen) << c.what;
        for (const char* r : c.reasons)
            EXPECT_NE(choice.reason.find(r), std::string::npos) << c.what << ": " << choice.reason;
    }
}

} // namespace
