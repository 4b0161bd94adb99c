// The file manager's rules: list lines, editor proposals, the stored address, remote addresses.
#include "catalogue/files/file_rules.h"

#include <gtest/gtest.h>

using namespace vt::files;

namespace {

// Builds a MainRow for the cases. ftpSubdir keeps its default and is set separately where a case
// needs it.
MainRow row(int kind, std::string name, std::string part, std::string web, std::string ftp,
            std::string user = {}, std::string pass = {}) {
    MainRow r;
    r.kind = kind;
    r.fileName = std::move(name);
    r.filePart = std::move(part);
    r.webSite = std::move(web);
    r.ftpSite = std::move(ftp);
    r.usName = std::move(user);
    r.password = std::move(pass);
    return r;
}

TEST(ListLine, Cases) {
    struct Case {
        MainRow row;
        std::string want;
    };
    const Case cases[] = {
        {row(0, "index.html", "<html>", "", ""), " index.html   ( Not Published )"},
        {row(0, "index.html", "<html>", "http://h/index.html", "ftp.h"),
         " index.html   ( Published at  http://h/index.html  )"},
        {row(1, "a.txt", "/home/u/a.txt", "", ""),
         "   ->  ( Remote Server not specified )  a.txt   ( Not Published )"},
        {row(1, "a.txt", "/home/u/a.txt", "http://h/a.txt", "ftp.h"),
         " /home/u/a.txt  ->  http://h/a.txt"},
        {row(1, "a.txt", "/home/u/a.txt", "", "ftp.h"),
         " /home/u/a.txt  ->  ( Remote Server not specified )"},
        {row(2, "f.zip", "/d/f.zip", "http://h/f.zip", ""), " /d/f.zip  <-  http://h/f.zip"},
        {row(2, "f.zip", "/d/f.zip", "http://h/dir/", ""), " /d/f.zip  <-  http://h/dir/f.zip"},
        {row(2, "f.zip", "/d/f.zip", "", ""), " /d/f.zip  <-  ( Remote Server not specified )"},
    };
    for (const auto& c : cases) {
        // A fresh LastPublishing per case, so one case's values cannot change the next case's
        // line.
        LastPublishing last;
        EXPECT_EQ(listLine(c.row, last), c.want);
    }
}

// listLine also records the last published values it has met. An unpublished page leaves them
// alone. A published page sets all four. A download replaces only webSite, so ftpSite, usName and
// password still come from "a.html".
TEST(ListLine, LastPublishingValuesFollowTheRowsMet) {
    LastPublishing last;
    (void)listLine(row(0, "a.html", "", "http://h/a.html", "ftp.h", "me", "pw"), last);
    (void)listLine(row(0, "b.html", "", "", ""), last); // unpublished: no change
    EXPECT_EQ(last.ftpSite, "ftp.h");
    EXPECT_EQ(last.webSite, "http://h/a.html");
    (void)listLine(row(2, "c.zip", "/c.zip", "http://r/c.zip", "ftp.other", "x", "y"), last);
    EXPECT_EQ(last.webSite, "http://r/c.zip"); // a download file replaces only the address
    EXPECT_EQ(last.ftpSite, "ftp.h");
    EXPECT_EQ(last.usName, "me");
    EXPECT_EQ(last.password, "pw");
}

TEST(AddedLine, Kinds) {
    // Lines shown right after adding use angle brackets and the full path. The third argument is
    // the address, which only a download has at that point.
    EXPECT_EQ(addedLine(0, "/p/index.html", ""), " /p/index.html   < Not Published >");
    EXPECT_EQ(addedLine(1, "/p/a.txt", ""), " /p/a.txt  ->  Remote Server not specified");
    EXPECT_EQ(addedLine(2, "/p/f.zip", "http://h/f.zip"), " /p/f.zip  <-  http://h/f.zip");
}

TEST(EditorBoxes, Cases) {
    const LastPublishing none;
    // LastPublishing is filled in the order ftpSite, webSite, usName, password, matching the field
    // checks in the test above.
    const LastPublishing last{"ftp.h", "http://h/x.html", "me", "pw"};
    struct Case {
        const char* name;
        MainRow row;
        LastPublishing last;
        EditorBoxes want;
    };
    // A file with its own FTP site shows its own values even when other values were met, and
    // ftpSubdir only appears in this case.
    MainRow published = row(1, "a", "/a", "http://h/a", "ftp.own", "u", "p");
    published.ftpSubdir = "sub";
    const Case cases[] = {
        {"nothing met", row(0, "a.html", "", "", ""), none, {"ftp.", "http://", "", "", ""}},
        {"proposals",
         row(1, "a", "/a", "", ""),
         last,
         {"ftp.h", "http://h/x.html", "me", "pw", ""}},
        {"download proposes its own address",
         row(2, "f", "/f", "http://r/f", ""),
         last,
         {"ftp.h", "http://r/f", "me", "pw", ""}},
        {"published shows its own", published, last, {"ftp.own", "http://h/a", "u", "p", "sub"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(editorBoxes(c.row, c.last), c.want) << c.name;
}

TEST(WebSiteToStore, Cases) {
    struct Case {
        std::string typed;
        int kind;
        std::string want;
    };
    const Case cases[] = {
        {"http://host/dir/", 0, "http://host/dir/page.html"},
        {"http://host/dir", 0, "http://host/dir/page.html"},
        {"http://host/dir/page.html", 0, "http://host/dir/page.html"},
        {"", 0, "http://old/page.html"},
        {"http://host.name", 1, "http://host.name"}, // the part after the last "/" holds a "."
        {"host", 1, "host/page.html"},
        {"http://r/dir/", 2, "http://r/dir/"},
        {"", 2, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(webSiteToStore(c.typed, "page.html", c.kind, "http://old/page.html"), c.want)
            << c.typed;
}

// The proposed name is the text after the last "/". It is empty when the address ends in "/", and
// the whole text when there is no "/".
TEST(RemoteAddress, ProposedNameAndVerdict) {
    EXPECT_EQ(proposedFileName("http://h/dir/file.zip"), "file.zip");
    EXPECT_EQ(proposedFileName("http://h/dir/"), "");
    EXPECT_EQ(proposedFileName("noslash"), "noslash");
    const std::pair<std::optional<std::string>, AddressVerdict> cases[] = {
        {std::nullopt, AddressVerdict::Nothing},
        {"", AddressVerdict::Nothing},
        {"http://www.", AddressVerdict::Nothing},
        {"http://www.x.com/f.zip", AddressVerdict::Ok},
        {"HTTP://h/f", AddressVerdict::Ok},
        {"www.x.com/f.zip", AddressVerdict::Invalid},
        {"http://x.com/my file.zip", AddressVerdict::Invalid},
        {"http://", AddressVerdict::Invalid},
        {"ftp://h/f", AddressVerdict::Invalid},
        {"http:///f", AddressVerdict::Invalid},
        {"https://www.x.com/f.zip", AddressVerdict::Ok},
        {"HTTPS://h/f", AddressVerdict::Ok},
        {"https://", AddressVerdict::Invalid},
        {"https:///f", AddressVerdict::Invalid},
        {"https:/h/f", AddressVerdict::Invalid},
        {"https://h/a b", AddressVerdict::Invalid},
        {"http://me:pw@h/f", AddressVerdict::Invalid},
        {"https://me@h:8443/f", AddressVerdict::Invalid},
        {"http://h/mail@home.txt", AddressVerdict::Ok},
        {"http://h?to=me@h2", AddressVerdict::Ok},
    };
    for (const auto& [answer, want] : cases)
        EXPECT_EQ(checkRemoteAddress(answer), want) << answer.value_or("(cancel)");
}

} // namespace
