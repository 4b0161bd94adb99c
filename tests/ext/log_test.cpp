#include "outside/log/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using vt::log::Field;
using vt::log::Level;

TEST(LogFormat, QuotesAndHidesSecrets) {
    struct Case {
        std::vector<Field> fields;
        std::string expected;
    } cases[] = {
        {{}, "info cycle.start"},
        {{{"address", "192.0.2.10"}}, "info cycle.start address=192.0.2.10"},
        {{{"reason", "no gateway answered in 3 s"}}, "info cycle.start reason=\"no gateway answered in 3 s\""},
        {{{"text", "a\"b\nc"}}, "info cycle.start text=\"a\\\"b\\nc\""},
        {{{"value", ""}}, "info cycle.start value=\"\""},
        {{{"password", "hunter2"}, {"Passphrase", "x"}, {"catalogueKey", "k"}},
         "info cycle.start password=(hidden) Passphrase=(hidden) catalogueKey=(hidden)"},
    };
    for (const auto& c : cases) EXPECT_EQ(vt::log::formatLine(Level::Info, "cycle.start", c.fields), c.expected);
}

TEST(LogFormat, AddressesLoseTheirUserInformation) {
    struct Case {
        std::string text;
        bool server;
        std::string shown;
    } cases[] = {
        {"http://me:s3cret@www.example.test/cam.html", false, "http://www.example.test/cam.html"},
        {"https://me@h:8443", false, "https://h:8443"},
        {"ftp://a@b:c@h/x@y", false, "ftp://h/x@y"}, // the last "@" of the host part counts
        {"http://h/mail@home.txt?to=x@y#z@w", false, "http://h/mail@home.txt?to=x@y#z@w"},
        {"failed: http://u:p@a/x, then https://v:q@b", false, "failed: http://a/x, then https://b"},
        {"me:s3cret@ftp.example.test", false, "me:s3cret@ftp.example.test"},
        {"me:s3cret@ftp.example.test", true, "ftp.example.test"},
        {"me@ftp.example.test/www/a@b", true, "ftp.example.test/www/a@b"},
        {"ftp.example.test", true, "ftp.example.test"},
        {"", true, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vt::log::withoutUserInfo(c.text, c.server), c.shown) << c.text;

    // Every line: an address field as a server name too, any other value where it holds one.
    EXPECT_EQ(vt::log::formatLine(Level::Warning, "page.check_failed",
                                  {{"file", "me@home.html"},
                                   {"address", "http://me:s3cret@h/cam.html"},
                                   {"server", "me:s3cret@ftp.h"},
                                   {"reason", "no answer from https://me:s3cret@h/"}}),
              "warning page.check_failed file=me@home.html address=http://h/cam.html server=ftp.h "
              "reason=\"no answer from https://h/\"");
    std::vector<std::vector<Field>> observed;
    vt::log::setObserver(
        [&](Level, std::string_view, const std::vector<Field>& f) { observed.push_back(f); });
    vt::log::warning("download.failed", {{"address", "https://me:s3cret@h/f.txt"}});
    vt::log::setObserver({});
    ASSERT_EQ(observed.size(), 1u);
    EXPECT_EQ(observed[0][0].value, "https://h/f.txt");
}

TEST(LogFile, WritesPrivateBoundedFileWithOneRotation) {
    fs::path dir = fs::temp_directory_path() / ("vt_log_test_" + std::to_string(getpid()));
    fs::remove_all(dir);
    std::string path = (dir / "state/vantora/vantora.log").string();
    std::string error;
    ASSERT_TRUE(vt::log::open({path, 400, false}, &error)) << error;
    for (int i = 0; i < 20; ++i) vt::log::info("tick", {{"n", std::to_string(i)}});
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_LE(st.st_size, 400);
    EXPECT_TRUE(fs::exists(path + ".1"));
    auto last = vt::log::lastLines(2);
    ASSERT_EQ(last.size(), 2u);
    EXPECT_NE(last[0].find("info tick n=18"), std::string::npos);
    EXPECT_NE(last[1].find("info tick n=19"), std::string::npos);

    std::vector<std::string> seen;
    vt::log::setSink([&](Level, const std::string& line) { seen.push_back(line); });
    vt::log::warning("upload.failed", {{"password", "secret"}});
    vt::log::setSink({});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].find("secret"), std::string::npos);
    vt::log::close();
    fs::remove_all(dir);
}

TEST(LogFile, RefusesSymlinkAtItsName) {
    fs::path dir = fs::temp_directory_path() / ("vt_log_link_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::create_symlink(dir / "elsewhere", dir / "vantora.log");
    std::string error;
    EXPECT_FALSE(vt::log::open({(dir / "vantora.log").string(), 1000, false}, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
    vt::log::close();
    fs::remove_all(dir);
}
