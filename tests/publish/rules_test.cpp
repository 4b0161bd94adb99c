// The publishing rules: the page rewrite, the destination, the address split, the host a
// published page shows, the fetch-failure test and the status and address-file texts.
#include "publish/cycle/rules.h"
#include "publish/cycle/upload_file.h"
#include "sync/monitor/monitor.h"
#include "sync/notify/form5.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>

using namespace vt;
using namespace vt::publish;

namespace {

// A page with three marked links of different lengths; the positions are computed so that the
// table below reads like the page.
const std::string kPage =
    R"(<a href="http://old.example:80/a">A</a> <a href="ftp://10.9.8.7:21/pub/f.zip">F</a> <a href="x">X</a>)";

MarkedLink at(const std::string& page, const std::string& address, std::string myLink) {
    const auto pos = page.find(address);
    return MarkedLink{static_cast<std::int64_t>(pos + 1), static_cast<std::int64_t>(address.size()),
                      std::move(myLink)};
}

} // namespace

// Each marked span is cut out and its destination, with MY_COMPUTER replaced by the host, is put
// in its place; spans are counted in the original page, so replacements of other lengths earlier
// on do not move the later ones.
TEST(Rewrite, ReplacesEveryMarkedLinkInPlace) {
    struct Case {
        const char* name;
        std::string page;
        std::vector<MarkedLink> links;
        std::string host;
        std::string expected;
    };
    const std::vector<MarkedLink> three = {
        at(kPage, "http://old.example:80/a", "http://MY_COMPUTER:80/cgi/test.pl"),
        at(kPage, "ftp://10.9.8.7:21/pub/f.zip", "ftp://MY_COMPUTER:21/x"),
        at(kPage, "\"x\"", "http://MY_COMPUTER:8080"),
    };
    // In the worked example, 39 filler bytes put the 25-byte address at one-based 40; the 33-byte
    // destination shrinks to 30 once the 11-byte MY_COMPUTER gives way to the 8-byte host, and the
    // quote and tail follow unchanged. In 'abcdef', links at 1 and 5 replace 'ab' and 'ef' and
    // leave 'cd' between them.
    const std::vector<Case> cases = {
        {"no links: the page as stored", kPage, {}, "10.1.2.3", kPage},
        {"three links of different new lengths", kPage, three, "10.1.2.3",
         R"(<a href="http://10.1.2.3:80/cgi/test.pl">A</a> <a href="ftp://10.1.2.3:21/x">F</a> <a href=http://10.1.2.3:8080>X</a>)"},
        {"host name instead of address",
         kPage,
         {three[0]},
         "homepc.example.test",
         R"(<a href="http://homepc.example.test:80/cgi/test.pl">A</a> <a href="ftp://10.9.8.7:21/pub/f.zip">F</a> <a href="x">X</a>)"},
        {"worked example: 25 bytes at 40 become 30",
         std::string(39, '.') + "http://old.host.test:8/ab" + "\"tail",
         {MarkedLink{40, 25, "http://MY_COMPUTER:80/cgi/test.pl"}},
         "10.1.2.3",
         std::string(39, '.') + "http://10.1.2.3:80/cgi/test.pl" + "\"tail"},
        {"a destination beginning with neither h nor f keeps all of it",
         "[abc]",
         {MarkedLink{2, 3, "MY_COMPUTER:80/p"}},
         "10.1.2.3",
         "[10.1.2.3MY_COMPUTER:80/p]"},
        {"link at the very start and the very end",
         "abcdef",
         {MarkedLink{1, 2, "http://MY_COMPUTER:1"}, MarkedLink{5, 2, "ftp://MY_COMPUTER:2"}},
         "h",
         "http://h:1cdftp://h:2"},
        {"bytes outside ASCII and NULs pass unchanged",
         std::string("\xff\x00<q>\xfe", 6),
         {MarkedLink{3, 3, "http://MY_COMPUTER:80/"}},
         "1.2.3.4",
         std::string("\xff\x00http://1.2.3.4:80/\xfe", 21)},
    };
    // Each failure is tagged with the case name; ASSERT returns from the test, so *out is never
    // read from an error result.
    for (const Case& c : cases) {
        Result<std::string> out = rewritePage(c.page, c.links, c.host);
        ASSERT_TRUE(out.ok()) << c.name << ": " << out.error().text;
        EXPECT_EQ(*out, c.expected) << c.name;
    }
}

TEST(Rewrite, RefusesLinksThatDoNotFit) {
    const std::string page = "0123456789";
    struct Case {
        const char* name;
        std::vector<MarkedLink> links;
    };
    const std::vector<Case> cases = {
        {"past the end", {MarkedLink{9, 5, "http://MY_COMPUTER:1"}}},
        {"start beyond the page", {MarkedLink{12, 0, "http://MY_COMPUTER:1"}}},
        {"position 0", {MarkedLink{0, 1, "http://MY_COMPUTER:1"}}},
        {"overlapping", {MarkedLink{2, 4, "http://MY_COMPUTER:1"}, MarkedLink{4, 2, "f"}}},
        {"out of order", {MarkedLink{6, 1, "http://MY_COMPUTER:1"}, MarkedLink{2, 1, "x"}}},
        {"destination shorter than its placeholder", {MarkedLink{2, 1, "http://x"}}},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(rewritePage(page, c.links, "h").ok()) << c.name;
}

// Rows of a crafted catalogue with positions and lengths near the 64-bit limit are refused with
// the message (no arithmetic overflows on the way: run under UBSan to see it).
TEST(Rewrite, RefusesPositionsAndLengthsNearThe64BitLimit) {
    const std::string page = "0123456789";
    constexpr std::int64_t kMax = INT64_MAX;
    // Every pair lies outside the 10-byte page: huge or minimum starts, huge or negative lengths,
    // and pairs such as kMax-1 with 2 whose sum passes INT64_MAX. Start 8 with length 3 covers
    // bytes 8 to 10, the last three, so it still fits and leaves '0123456'.
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
        {kMax, kMax},  {2, kMax},      {kMax, 1},      {kMax - 1, 2},
        {1, kMax - 1}, {INT64_MIN, 1}, {1, INT64_MIN}, {5, -1},
    };
    for (auto [start, length] : cases) {
        auto out = rewritePage(page, {MarkedLink{start, length, "http://MY_COMPUTER:1"}}, "h");
        // Each refusal must carry the 'outside the page' message, not just any failure.
        ASSERT_FALSE(out.ok()) << start << " " << length;
        EXPECT_NE(out.error().text.find("outside the page"), std::string::npos);
    }
    // A link that ends exactly at the page's end still fits.
    EXPECT_EQ(rewritePage(page, {MarkedLink{8, 3, "http://MY_COMPUTER:1"}}, "h").value(),
              "0123456http://h:1");
}

TEST(Rewrite, ResolvedAddress) {
    struct Case {
        const char* myLink;
        const char* expected;
    };
    const Case cases[] = {
        {"http://MY_COMPUTER:80/dir/page.html", "http://10.1.2.3:80/dir/page.html"},
        {"ftp://MY_COMPUTER:21", "ftp://10.1.2.3:21"},
        {"http://MY_COMPUTER", "http://10.1.2.3"},
        {"MY_COMPUTER:80", "10.1.2.3MY_COMPUTER:80"},
        {"", "10.1.2.3"},
        // Only the first letter picks the scheme, as the stored destinations are always marked.
        {"hxxp://MY_COMPUTER:1/x", "http://10.1.2.3:1/x"},
    };
    for (const Case& c : cases) {
        Result<std::string> out = resolvedAddress(c.myLink, "10.1.2.3");
        ASSERT_TRUE(out.ok()) << c.myLink;
        EXPECT_EQ(*out, c.expected) << c.myLink;
    }
}

TEST(Address, SplitAndNames) {
    struct Case {
        const char* address;
        bool splits;
        const char* host;
        const char* path;
    };
    const Case cases[] = {
        {"http://www.example.test/dir/page.html", true, "www.example.test", "/dir/page.html"},
        {"http://www.example.test/", true, "www.example.test", "/"},
        {"http://h:8080/x", true, "h:8080", "/x"},
        {"http://www.example.test", false, "", ""},
        {"http://", false, "", ""},
        {"", false, "", ""},
        {"https://h/x", true, "", "/h/x"}, // the scheme is taken as seven characters
    };
    for (const Case& c : cases) {
        auto parts = splitAddress(c.address);
        ASSERT_EQ(parts.has_value(), c.splits) << c.address;
        if (parts) {
            EXPECT_EQ(parts->host, c.host) << c.address;
            EXPECT_EQ(parts->path, c.path) << c.address;
        }
    }
    // remoteFileName keeps what follows the last slash, which is empty when the address ends in
    // one; uploadPath joins home, folder and name with slashes and skips an empty folder.
    EXPECT_EQ(remoteFileName("http://h/dir/page.html"), "page.html");
    EXPECT_EQ(remoteFileName("http://h/"), "");
    EXPECT_EQ(uploadPath("", "", "a.html"), "/a.html");
    EXPECT_EQ(uploadPath("/home/u", "www/sub", "a.html"), "/home/u/www/sub/a.html");
    EXPECT_EQ(uploadPath("/home/u", "", "a.html"), "/home/u/a.html");
}

TEST(Address, ShownHost) {
    struct Case {
        const char* page;
        std::int64_t linkStart;
        const char* host;
    };
    const Case cases[] = {
        {R"(<a href="http://10.1.2.3:80/x">)", 10, "10.1.2.3"},
        {R"(<a href="http://10.1.2.3/x">)", 10, "10.1.2.3"},
        {R"(<a href="http://homepc.example.test:8080/x">)", 10, "homepc.example.test"},
        // The search starts at the stored position: an earlier address is not looked at.
        {R"(http://first.test/ <a href="http://second.test:1/x">)", 20, "second.test"},
        {R"(http://first.test/ <a href="http://second.test:1/x">)", 0, "first.test"},
        {"no address here", 0, ""},
        {"http://", 0, ""},
        {R"(<a href="http://1.2.3.4:80">)", 10, "1.2.3.4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shownHost(c.page, c.linkStart), c.host) << c.page;
}

// A fetch fails when the read reports failure or the text is empty, a single CR or a single LF;
// two CRs or text ending in LF count as content.
TEST(Fetch, FailedFetches) {
    struct Case {
        bool ok;
        std::string text;
        bool failed;
    };
    const Case cases[] = {
        {true, "<html>", false}, {false, "<html>", true}, {true, "", true},     {true, "\r", true},
        {true, "\n", true},      {true, "\r\r", false},   {true, "x\n", false},
    };
    // The text's size, not the text, is streamed, since several texts are bare control characters.
    for (const Case& c : cases)
        EXPECT_EQ(fetchFailed(c.ok, c.text), c.failed) << c.text.size();
}

// stampText adds an offset given in days: 60/86400 is one minute, which moves 23:59:30 to 00:00:30
// on the same date, and -30/86400 moves it back to 23:59:00.
TEST(Texts, StampsAndAddressFile) {
    const QDateTime now(QDate(2026, 12, 6), QTime(23, 59, 30));
    EXPECT_EQ(stampText(now, 0), "06 Dec 2026  /  23:59:30");
    EXPECT_EQ(stampText(now, 60.0 / 86400), "06 Dec 2026  /  00:00:30"); // the time wraps
    EXPECT_EQ(stampText(now, -30.0 / 86400), "06 Dec 2026  /  23:59:00");
    EXPECT_EQ(changeStampText(now), "06 Dec 2026  /  23:59:30");
    EXPECT_EQ(longStampText(now, 0), "Sunday, 06 December 2026   23:59:30");

    // The address file is CRLF lines: the address, the host, a weekday-and-date line, then a
    // fourth line that must hold the time, since exactly four line feeds appear and the text ends
    // with one.
    const std::string file = addressFileText("192.0.2.10", "homepc.example.test", now);
    const auto first = file.find("\r\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(file.substr(0, first), "192.0.2.10");
    EXPECT_EQ(file.substr(first + 2, file.find("\r\n", first + 2) - first - 2),
              "homepc.example.test");
    EXPECT_NE(file.find("\r\nSunday, 06 Dec 2026\r\n"), std::string::npos);
    EXPECT_NE(file.find("23:59:30"), std::string::npos);
    EXPECT_TRUE(file.ends_with("\r\n"));
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 4);
}

// create writes the bytes to the folder plus 'vtupdt.' plus the number, readable and writable by
// the owner only (0600), and the file is gone once the UploadFile leaves its scope.
TEST(UploadFileTest, ExclusiveAndRemoved) {
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/";
    std::string made;
    {
        UploadFile f;
        ASSERT_TRUE(f.create(folder, 3, std::string("a\0b", 3)).ok());
        made = f.path();
        EXPECT_EQ(made, folder + "vtupdt.3");
        QFile q(QString::fromStdString(made));
        ASSERT_TRUE(q.open(QIODevice::ReadOnly));
        EXPECT_EQ(q.readAll(), QByteArray("a\0b", 3)); // exactly the bytes, no line end added
        struct stat st {};
        ASSERT_EQ(::stat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(made)));

    // A name that exists (a leftover, or a link planted by someone) is never written through
    // nor removed.
    const QString planted = dir.path() + "/vtupdt.4";
    const QString target = dir.path() + "/target";
    {
        QFile t(target);
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        t.write("keep");
    }
    ASSERT_TRUE(QFile::link(target, planted));
    {
        UploadFile f;
        ASSERT_TRUE(f.create(folder, 4, "page").ok());
        EXPECT_NE(f.path(), planted.toStdString());
        EXPECT_EQ(f.path().rfind(folder + "vtupdt.4.", 0), 0u);
    }
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    EXPECT_EQ(t.readAll(), "keep");
    EXPECT_TRUE(QFileInfo(planted).isSymLink());
    EXPECT_EQ(QDir(dir.path()).entryList({"vtupdt.4.*"}, QDir::Files).size(), 0);

    // A folder that does not exist makes create report failure.
    UploadFile missing;
    EXPECT_FALSE(missing.create(folder + "no/such/", 1, "x").ok());
}

// In these rows, kind 1 (the WithLinks value of upload rows in the monitor tests) uploads on the
// first pass or when non-empty local text differs from the last text. Kind 2 saves only when
// fetched, and then on the first pass or a changed text. Kind 0 does nothing.
TEST(Monitor, PassAction) {
    using sync::Action;
    struct Case {
        std::int64_t kind;
        bool fetched;
        std::optional<std::string> last;
        std::string text;
        bool firstPass;
        Action action;
    };
    const Case cases[] = {
        {1, false, std::nullopt, "a", false, Action::Upload},
        {1, false, "a", "a", false, Action::None},
        {1, false, "a", "a", true, Action::Upload},
        {1, false, "a", "", false, Action::Upload}, // an unreadable file reads as empty
        {1, false, std::nullopt, "", false, Action::None},
        {2, true, "a", "b", false, Action::Save},
        {2, true, "a", "a", false, Action::None},
        {2, true, "a", "a", true, Action::Save},
        {2, false, "a", "", true, Action::None}, // not fetched: nothing at all
        {0, false, std::nullopt, "x", true, Action::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sync::passAction(c.kind, c.fetched, c.last, c.text, c.firstPass), c.action)
            << c.kind << " " << c.text;
}

// saveCopy writes exactly the given bytes, including NUL, CR LF and 0xff, adds no line end, and
// reports failure when the folder does not exist.
TEST(Monitor, SaveCopyKeepsExactBytes) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/remote.bin";
    const std::string bytes("\x00\x01\r\n\xff", 5);
    ASSERT_TRUE(sync::saveCopy(path, bytes).ok());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray(bytes.data(), 5));
    EXPECT_FALSE(sync::saveCopy(dir.path() + "/no/such/file", "x").ok());
}

// documentType returns the text from the last dot, or the whole path when the last path part has
// no dot, so a dot in a folder name is not taken.
TEST(Notify, DocumentType) {
    EXPECT_EQ(notify::documentType("/home/u/news.html"), ".html");
    EXPECT_EQ(notify::documentType("/home/u/a.b/README"), "/home/u/a.b/README");
    EXPECT_EQ(notify::documentType("/home/u/archive.tar.gz"), ".gz");
}
