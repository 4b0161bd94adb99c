#include "outside/log/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Without HOME the log goes under the home folder of the password database, as every other
// file of the program does, never under the current folder (which may be anybody's).
TEST(LogFile, DefaultPathIsUnderTheHomeFolderNeverTheCurrentOne) {
    const char* savedHome = std::getenv("HOME");
    const std::string home = savedHome ? savedHome : "";
    const char* savedState = std::getenv("XDG_STATE_HOME");
    const std::string state = savedState ? savedState : "";
    ::unsetenv("XDG_STATE_HOME");
    const std::string own = ::getpwuid(::getuid())->pw_dir;
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        if (value)
            ::setenv("HOME", value, 1);
        else
            ::unsetenv("HOME");
        EXPECT_EQ(vt::log::defaultPath(), own + "/.local/state/vantora/vantora.log");
    }
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(vt::log::defaultPath(), "/home/someone/.local/state/vantora/vantora.log");
    ::setenv("XDG_STATE_HOME", "relative", 1);
    EXPECT_EQ(vt::log::defaultPath(), "/home/someone/.local/state/vantora/vantora.log");
    if (savedHome)
        ::setenv("HOME", home.c_str(), 1);
    if (savedState)
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
}

// A log that someone else could read or steer is refused, not adopted: a file of another user,
// a folder others may write, and anything but a regular file (a FIFO never holds the opening).
// The refused file keeps its content; the lines go to standard error instead.
TEST(LogFile, RefusesWhatOthersCouldSteer) {
    fs::path dir = fs::temp_directory_path() / ("vt_log_trust_" + std::to_string(getpid()));
    const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder, const fs::path& file)> spoil;
        const char* says;
    };
    const Case cases[] = {
        {"a file of another user",
         [other](const fs::path&, const fs::path& file) {
             std::ofstream(file) << "theirs\n";
             ::chmod(file.c_str(), 0666);
             ASSERT_EQ(::chown(file.c_str(), other, static_cast<gid_t>(-1)), 0);
         },
         "belongs to user"},
        {"a folder others may write",
         [](const fs::path& folder, const fs::path&) { ::chmod(folder.c_str(), 0777); },
         "other users can write"},
        {"a folder of another user",
         [other](const fs::path& folder, const fs::path&) {
             ASSERT_EQ(::chown(folder.c_str(), other, static_cast<gid_t>(-1)), 0);
         },
         "belongs to user"},
        {"a FIFO at its name",
         [](const fs::path&, const fs::path& file) { ::mkfifo(file.c_str(), 0600); },
         "not a regular file"},
    };
    for (const Case& c : cases) {
        if (::geteuid() != 0 && std::string(c.says) == "belongs to user")
            continue; // only root can give a file away
        fs::remove_all(dir);
        const fs::path folder = dir / "state/vantora";
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
        const fs::path file = folder / "vantora.log";
        c.spoil(folder, file);
        const bool regular = fs::is_regular_file(file);
        // In a child, so that an opening that waits for ever fails the test instead of holding it.
        const pid_t child = ::fork();
        if (child == 0) {
            ::alarm(5);
            std::string error;
            const bool opened = vt::log::open({file.string(), 1000, false}, &error);
            if (!opened && error.find(c.says) != std::string::npos &&
                error.find(file.string()) != std::string::npos) {
                vt::log::info("refused.still.logs");
                std::_Exit(0);
            }
            std::_Exit(opened ? 1 : 2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << c.name << ": the opening waited";
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << c.name;
        if (regular) {
            std::ifstream in(file);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "theirs\n") << c.name;
        }
    }
    fs::remove_all(dir);
}
