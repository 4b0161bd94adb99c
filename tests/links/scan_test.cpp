// The link scan and the destination rules, as tables of cases.
#include "links/links.h"
#include "tests/links/reference_scan.h"

#include <gtest/gtest.h>

#include <random>

using namespace vt::links;

namespace {

// Expected link. start is the 1-based byte position of the address in the page and length is its
// byte count, so page.substr(start - 1, length) gives the address back. kind defaults to an
// anchor, so most rows leave it out.
struct Want {
    std::int64_t start, length;
    std::string url, description;
    LinkKind kind = LinkKind::Anchor;
};

// One row of the table: a name that SCOPED_TRACE shows when a check fails, the page text, and the
// links expected, in page order.
struct ScanCase {
    const char* name;
    std::string page;
    std::vector<Want> want;
};

const ScanCase kScanCases[] = {
    {"worked example, capitals",
     " <A HREF=\"http://a.com/xy\">Home</A>",
     {{11, 15, "http://a.com/xy", "Home"}}},
    {"no links", "<html><body>plain</body></html>", {}},
    {"empty page", "", {}},
    {"single quotes not found", "<a href='x.html'>x</a>", {}},
    {"two spaces not found", "<a  href=\"x.html\">x</a>", {}},
    {"spaces around equals not found", "<a href = \"x.html\">x</a>", {}},
    {"further attributes: text after the last >",
     "<a href=\"x.html\" target=\"_top\" class=\"c\">Visible</a>",
     {{10, 6, "x.html", "Visible"}}},
    {"image link",
     "<a href=\"big.jpg\"><img SRC=\"small.jpg\" alt=\"s\"></a>",
     {{10, 7, "big.jpg", " < IMAGE > small.jpg", LinkKind::Image}}},
    {"CR LF in the text joins with one blank",
     "<a href=\"p\">one\r\ntwo\r\nthree</a>",
     {{10, 1, "p", "one two three"}}},
    {"CR at the very end of the text", "<a href=\"p\">one\r</a>", {{10, 1, "p", "one "}}},
    {"two anchors before one </",
     "<a href=\"1\">one <a href=\"2\">two</a> <a href=\"3\">x</a>",
     {{10, 1, "1", "two"}, {46, 1, "3", "x"}}},
    {"frameset: only the first frame",
     "<frameset><frame src=\"a.html\"><frame src=\"b.html\"></frameset>",
     {{23, 6, "a.html", " < FRAME >", LinkKind::Frame}}},
    {"an anchor after a frame wins; the frame before it is passed",
     "<frame src=\"f.html\"></x><a href=\"a.html\">A</a>",
     {{34, 6, "a.html", "A"}}},
    {"mixed case tag and letters kept", "<A hReF=\"Page.HTML\">T</a>", {{10, 9, "Page.HTML", "T"}}},
    {"opening quote is not checked", "<a href=xabc\">t</a>", {{10, 3, "abc", "t"}}},
    {"an address is at least one byte", "<a href=\"\"x\">t</a>", {{10, 2, "\"x", "t"}}},
    // Inputs the matching rules do not cover: each ends or skips, never loops.
    {"a missing closing quote takes the next tag's quote",
     "<a href=\"x.html>t</a><a href=\"y\">y</a>",
     {{10, 20, "x.html>t</a><a href=", "y"}}},
    {"no closing quote at all", "<a href=\"x.html>t</a>", {}},
    {"tag at the very end", "<a href=", {}},
    {"tag and opening quote only", "<a href=\"", {}},
    {"no </ after the quote: last link, text to the end",
     "<a href=\"1\">one</b> <a href=\"2\">two",
     {{10, 1, "1", "one"}, {30, 1, "2", "two"}}},
    {"</ right after the closing quote: no text",
     "<a href=\"x\"</a><a href=\"y\">y</a>",
     {{10, 1, "x", ""}, {25, 1, "y", "y"}}},
    {"empty link text", "<a href=\"x\"></a>", {{10, 1, "x", ""}}},
    {"src= without a closing quote",
     "<a href=\"x\"><img src=\"pic.gif></a>",
     {{10, 1, "x", " < IMAGE > pic.gif>", LinkKind::Image}}},
    {"src= at the end of the text",
     "<a href=\"x\">src=</a>",
     {{10, 1, "x", " < IMAGE > ", LinkKind::Image}}},
    {"frame without </ anywhere",
     "<frame src=\"f\"><frame src=\"g\">",
     {{13, 1, "f", " < FRAME >", LinkKind::Frame}}},
    {"bytes kept as they are",
     "<a href=\"/caf\xc3\xa9\">\xe9t\xe9</a>",
     {{10, 6, "/caf\xc3\xa9", "\xe9t\xe9"}}},
};

// Each row is checked field by field first, so a failure names the field, and then as a whole
// vector against reference::scan, so the table pins the reference scan too.
TEST(Scan, Cases) {
    for (const auto& c : kScanCases) {
        SCOPED_TRACE(c.name);
        const auto got = scanLinks(c.page);
        // ASSERT returns from the whole test, so once a count differs the later rows are not run;
        // it also keeps the loop below from indexing past the shorter vector.
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].start, c.want[i].start);
            EXPECT_EQ(got[i].length, c.want[i].length);
            EXPECT_EQ(got[i].url, c.want[i].url);
            EXPECT_EQ(got[i].description, c.want[i].description);
            EXPECT_EQ(got[i].kind, c.want[i].kind);
        }
        EXPECT_EQ(got, reference::scan(c.page));
    }
}

// Random pages built from tag fragments: the fast scan agrees with the literal one.
TEST(Scan, AgreesWithLiteralFormOnRandomPages) {
    // Fragments that open, close and break the tags the scan looks for, plus a bare CR, CR LF, <
    // and =, so random pages reach the edge rows of the table above.
    const char* pieces[] = {"<a href=\"", "<A HREF=\"", "<frame src=\"", "\"",     "</",
                            "</a>",       ">",          "\r\n",          "src=\"", "x",
                            "<",          "Text ",      "<img ",         "=",      "\r"};
    // The fixed seed 7 makes every run build the same 20000 pages, so a failure repeats; the
    // failing page is printed with the assertion.
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; ++round) {
        std::string page;
        // Up to 23 fragments; a count of 0 gives the empty page.
        const int n = rng() % 24;
        for (int i = 0; i < n; ++i)
            page += pieces[rng() % std::size(pieces)];
        ASSERT_EQ(scanLinks(page), reference::scan(page)) << page;
    }
}

// 1000 anchors, one per line, check that the scan still finds links far into a long page and that
// start stays 1-based there: substr(start - 1, length) must give back the address.
TEST(Scan, ManyAnchorsOneLinePerAnchor) {
    std::string page;
    for (int i = 0; i < 1000; ++i)
        page += "<p><a href=\"/p" + std::to_string(i) + ".html\">Page " + std::to_string(i) +
                "</a></p>\n";
    const auto links = scanLinks(page);
    ASSERT_EQ(links.size(), 1000u);
    EXPECT_EQ(links[999].url, "/p999.html");
    EXPECT_EQ(links[999].description, "Page 999");
    EXPECT_EQ(page.substr(links[999].start - 1, links[999].length), "/p999.html");
}

TEST(Marked, Prefixes) {
    const std::pair<const char*, bool> cases[] = {
        {"http://MY_COMPUTER:80", true},
        {"ftp://MY_COMPUTER:21", true},
        {"http://MY_COMPUTER", true},
        {"http://my_computer:80", false},
        {"https://MY_COMPUTER:80", false},
        {"http://MY_COMPUTE", false},
        {"", false},
        {"MY_COMPUTER/", false},
    };
    for (const auto& [d, want] : cases)
        EXPECT_EQ(isMarked(d), want) << d;
}

// Boxes read as {http?, port, subdir, file}. true builds http and false builds ftp, and an empty
// port becomes 80. A slash is added after subdir, in the text and in the returned boxes, only when
// a file follows and subdir lacks one: "dir" with "page.html" gives "dir/", and "dir" alone stays
// "dir". Bytes that are not UTF-8 pass through unchanged.
TEST(Destination, Cases) {
    struct Case {
        DestinationBoxes in;
        std::string want, port, subdir;
    };
    const Case cases[] = {
        {{true, "8080", "pages", "index.html"},
         "http://MY_COMPUTER:8080/pages/index.html",
         "8080",
         "pages/"},
        {{false, "21", "", ""}, "ftp://MY_COMPUTER:21", "21", ""},
        {{true, "", "", ""}, "http://MY_COMPUTER:80", "80", ""},
        {{true, "80", "dir", "page.html"}, "http://MY_COMPUTER:80/dir/page.html", "80", "dir/"},
        {{true, "80", "dir", ""}, "http://MY_COMPUTER:80/dir", "80", "dir"},
        {{false, "", "", ""}, "ftp://MY_COMPUTER:80", "80", ""},
        {{true, "80", "", "page.html"}, "http://MY_COMPUTER:80/page.html", "80", ""},
        {{true, "80", "dir/", "p"}, "http://MY_COMPUTER:80/dir/p", "80", "dir/"},
        {{true, "80", "dir/", ""}, "http://MY_COMPUTER:80/dir/", "80", "dir/"},
        {{true, "80", "d\xe9", "\xff"}, "http://MY_COMPUTER:80/d\xe9/\xff", "80", "d\xe9/"},
    };
    for (const auto& c : cases) {
        const auto got = buildDestination(c.in);
        EXPECT_EQ(got.text, c.want);
        EXPECT_EQ(got.boxes.port, c.port) << c.want;
        EXPECT_EQ(got.boxes.subdir, c.subdir) << c.want;
        // file comes back as given, and every built text must be one that isMarked accepts.
        EXPECT_EQ(got.boxes.file, c.in.file);
        EXPECT_TRUE(isMarked(got.text));
    }
}

// The first link's start, 10, matches a saved row, so its saved text is shown. The second link, at
// start 27, has no saved row, so its own address "b" is shown. The saved row at 99 matches no link
// and has no effect.
TEST(Shown, SavedAtTheSameStartElsePageAddress) {
    const auto links = scanLinks("<a href=\"a\">A</a><a href=\"b\">B</a>");
    const SavedLinks saved{{10, "http://MY_COMPUTER:80/a"}, {99, "http://MY_COMPUTER:80/moved"}};
    EXPECT_EQ(shownDestinations(links, saved),
              (std::vector<std::string>{"http://MY_COMPUTER:80/a", "b"}));
}

// A marked listed link gets Add when no saved row is at its start and Edit when one is. An
// unmarked link with a saved row gets Delete with an empty text; otherwise there is no step, and
// saved starts that match no listed link are not touched. The last field turns true from the first
// unmarked link on, even when that link yields no step, as the x at 20 shows.
TEST(PlanSave, Cases) {
    using S = SaveStep;
    struct Case {
        const char* name;
        std::vector<ListedLink> list;
        std::vector<std::int64_t> saved;
        std::vector<SaveStep> want;
    };
    const Case cases[] = {
        {"new mark is added",
         {{10, 3, "http://MY_COMPUTER:80"}},
         {},
         {{S::Add, 10, 3, "http://MY_COMPUTER:80", false}}},
        {"saved mark is edited",
         {{10, 3, "ftp://MY_COMPUTER:21"}},
         {10},
         {{S::Edit, 10, 3, "ftp://MY_COMPUTER:21", false}}},
        {"unmarked with a row is deleted",
         {{10, 3, "a.html"}},
         {10},
         {{S::Delete, 10, 3, "", true}}},
        {"unmarked without a row: nothing", {{10, 3, "a.html"}}, {}, {}},
        {"row at no listed start is left alone", {{10, 3, "a.html"}}, {55}, {}},
        {"failures ignored from the first unmarked on",
         {{10, 1, "http://MY_COMPUTER:80"}, {20, 1, "x"}, {30, 1, "http://MY_COMPUTER:80/y"}},
         {30},
         {{S::Add, 10, 1, "http://MY_COMPUTER:80", false},
          {S::Edit, 30, 1, "http://MY_COMPUTER:80/y", true}}},
        {"lower-case placeholder is not marked",
         {{10, 1, "http://my_computer:80"}},
         {10},
         {{S::Delete, 10, 1, "", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(planSave(c.list, c.saved), c.want);
    }
}

// Only valid UTF-8 passes. A lone Latin-1 byte, an overlong form, an encoded surrogate, a code
// point above U+10FFFF and a cut-off sequence all fail, while the empty string passes.
TEST(Utf8, Validity) {
    const std::pair<std::string, bool> cases[] = {
        {"plain", true},
        {"caf\xc3\xa9", true},
        {"caf\xe9", false},
        {"\xc0\xaf", false},
        {"\xed\xa0\x80", false},
        {"\xf4\x90\x80\x80", false},
        {"\xf0\x9f\x98\x80", true},
        {"\xe2\x82", false},
        {"", true},
    };
    for (const auto& [s, want] : cases)
        EXPECT_EQ(isValidUtf8(s), want) << s;
}

} // namespace
