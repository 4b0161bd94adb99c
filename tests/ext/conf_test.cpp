#include "outside/conf/conf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using vt::conf::Settings;

TEST(Conf, ParsesReadsAndWritesBack) {
    std::string error;
    Settings s = Settings::parse("# comment\n[address]\nsources = name, interfaces ,,router\r\n"
                                 "ipv6=yes\n\n[http]\nceiling=abc\nstall=30\n",
                                 &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(s.getList("address", "sources"), (std::vector<std::string>{"name", "interfaces", "router"}));
    EXPECT_TRUE(s.getBool("address", "ipv6", false));
    EXPECT_FALSE(s.getBool("address", "private", false));
    EXPECT_EQ(s.getInt("http", "ceiling", 7, 0, 100), 7);  // not a number: the default
    EXPECT_EQ(s.getInt("http", "stall", 60, 1, 600), 30);
    EXPECT_EQ(s.getInt("http", "stall", 60, 31, 600), 60);  // out of range: the default
    EXPECT_EQ(Settings::parse(s.text()), s);
}

TEST(Conf, MalformedTextGivesDefaultsAndSaysWhichLine) {
    for (const char* text : {"key=value\n", "[a]\nno equals sign\n", "[a]\n=value\n",
                             "[a]\n\r=value\n", "[a]\n\r\t =value\n"}) {
        std::string error;
        Settings s = Settings::parse(text, &error);
        EXPECT_EQ(s, Settings{}) << text;
        EXPECT_NE(error.find("line"), std::string::npos) << text;
    }
}

TEST(Conf, SaveIsPrivateAndReplacesALinkInsteadOfWritingThroughIt) {
    fs::path dir = fs::temp_directory_path() / ("vt_conf_test_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    { std::ofstream(dir / "victim") << "keep"; }
    fs::create_symlink(dir / "victim", dir / "vantora.conf");
    Settings s;
    s.set("a", "b", "line\nbreak");
    ASSERT_TRUE(s.save((dir / "vantora.conf").string()).ok());
    EXPECT_FALSE(fs::is_symlink(dir / "vantora.conf"));
    std::ifstream victim(dir / "victim");
    std::string kept;
    victim >> kept;
    EXPECT_EQ(kept, "keep");
    struct stat st {};
    ASSERT_EQ(stat((dir / "vantora.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string error;
    EXPECT_EQ(Settings::load((dir / "vantora.conf").string(), &error).get("a", "b"), "line break");
    EXPECT_EQ(error, "");
    EXPECT_EQ(Settings::load((dir / "missing.conf").string(), &error), Settings{});
    EXPECT_EQ(error, "");
    fs::remove_all(dir);
}
