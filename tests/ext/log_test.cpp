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
