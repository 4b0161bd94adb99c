// The catalogue store: the at-rest transform, header restore, the password setting and the
// folders.
#include "catalogue/store/folders.h"
#include "catalogue/store/store.h"
#include "outside/dao/file_header.h"
#include "tests/foundation/temp_home.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vt;
namespace fs = std::filesystem;

// The table checks the three at-rest helpers against each other. withHeader adds the 32-byte
// header unless the input already starts with it, atRest drops one leading header, and hasHeader
// is true exactly when withHeader leaves the input unchanged. For example, the 31-byte cut-off
// header is not recognised: withHeader gives 63 bytes and atRest returns it untouched.
TEST(AtRest, HeaderTransformTable) {
    const std::string h = dao::fileHeader();
    // Fixing the length and the first four bytes makes any change to dao::fileHeader fail here
    // first.
    ASSERT_EQ(h.size(), 32u);
    EXPECT_EQ(h.substr(0, 4), std::string("\0\1\0\0", 4));
    struct Case {
        std::string input, withHeader, atRest;
    };
    const Case cases[] = {
        {"", h, ""},
        {"body", h + "body", "body"},
        {h + "body", h + "body", "body"},
        {h, h, ""},
        {h.substr(0, 31), h + h.substr(0, 31), h.substr(0, 31)}, // a header cut short
        {h + h + "x", h + h + "x", h + "x"},                     // only one header is stripped
        {"body\r\n", h + "body\r\n", "body\r\n"},                // nothing added or removed
    };
    // The last check ties hasHeader to withHeader, so the two cannot disagree about what counts as
    // a header.
    for (const auto& c : cases) {
        EXPECT_EQ(catalogue::withHeader(c.input), c.withHeader);
        EXPECT_EQ(catalogue::atRest(c.input), c.atRest);
        EXPECT_EQ(catalogue::hasHeader(c.input), c.input == c.withHeader);
    }
}

// restoreHeader's value says whether it rewrote the file. It is true for a file without the header
// and false for one that already has it. It is an error naming the path when the file is missing.
TEST(AtRest, RestoreHeaderRewritesOnlyFilesWithoutIt) {
    test::TempDir dir;
    const std::string path = dir / "VT.dat";
    std::ofstream(path, std::ios::binary) << "at-rest bytes";
    ::chmod(path.c_str(), 0640);
    // The file holds at-rest bytes without the header, so the first call must add the header and
    // report true.
    auto first = catalogue::restoreHeader(path);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first.value());
    EXPECT_EQ(catalogue::readFile(path).value(), dao::fileHeader() + "at-rest bytes");
    // The catalogue holds secrets: a rewrite keeps the owner's bits only.
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // Inode and modification time are kept so the second call can be shown to leave the file
    // alone, not just to produce the same bytes.
    struct stat before {};
    ::stat(path.c_str(), &before);
    auto second = catalogue::restoreHeader(path);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second.value());
    struct stat after {};
    ::stat(path.c_str(), &after);
    // An equal inode and an mtime equal to the nanosecond show the second call neither replaced
    // nor wrote the file.
    EXPECT_EQ(before.st_ino, after.st_ino); // not rewritten
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    // A missing file is an error rather than a false value, and its text must contain the path.
    auto missing = catalogue::restoreHeader(dir / "none.dat");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text.find(dir / "none.dat"), std::string::npos);
    // After both calls the folder may hold only the catalogue, so the rewrite leaves no temporary
    // or backup file behind.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename(), "VT.dat"); // no new files left beside it
}

// TempHome redirects the XDG folders, so the lookup starts with no key file and the built-in
// default applies.
TEST(Password, DefaultAndKeyFile) {
    test::TempHome home;
    const std::string def = catalogue::defaultPassword();
    // The default is exactly 13 decimal digits. The two connect texts differ only by the blank
    // after the semicolon.
    ASSERT_EQ(def.size(), 13u);
    EXPECT_EQ(def.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(catalogue::connectText(def), "; pwd=" + def);
    EXPECT_EQ(catalogue::compactConnectText(def), ";pwd=" + def);
    EXPECT_EQ(catalogue::cataloguePassword().value(), def); // no key file

    // The settings folder must exist before a key file can be written, and the key path must sit
    // directly inside it.
    ASSERT_TRUE(catalogue::ensureSettingsFolder());
    const std::string key = catalogue::keyFilePath();
    EXPECT_EQ(fs::path(key).parent_path(), catalogue::settingsFolder());
    struct Case {
        const char* content;
        unsigned mode;
        const char* password; // nullptr: refused
    };
    // Only the first line counts, with LF or CRLF stripped, and inner blanks are kept. Modes 0600
    // and 0400 pass, but a group-read bit (0644) or group-write bit (0620) is refused. An empty
    // first line or an empty file is also refused.
    const Case cases[] = {
        {"4242424242424\n", 0600, "4242424242424"},
        {"4242424242424\r\nsecond", 0400, "4242424242424"},
        {"pass phrase", 0600, "pass phrase"},
        {"4242424242424\n", 0644, nullptr},
        {"4242424242424\n", 0620, nullptr},
        {"\n", 0600, nullptr},
        {"", 0600, nullptr},
    };
    for (const auto& c : cases) {
        // The old key is removed so each case starts from a new file with only its own content and
        // mode.
        fs::remove(key);
        std::ofstream(key, std::ios::binary) << c.content;
        ::chmod(key.c_str(), c.mode);
        auto p = catalogue::cataloguePassword();
        // A refusal must name the key file path in its text.
        ASSERT_EQ(bool(p), c.password != nullptr) << c.content << " " << c.mode;
        if (p) {
            EXPECT_EQ(p.value(), c.password);
        } else {
            EXPECT_NE(p.error().text.find(key), std::string::npos);
        }
    }
}

TEST(Folders, FollowTheEnvironment) {
    test::TempHome home;
    EXPECT_EQ(catalogue::settingsFolder(), home.dir() / "config/vantora");
    EXPECT_EQ(catalogue::dataFolder(), home.dir() / "data/vantora");
    EXPECT_EQ(catalogue::handOffPath(), home.dir() / "config/vantora/vt.tem");
    EXPECT_EQ(catalogue::cataloguePath("/start"), "/start/VT.dat");
    // ensureSettingsFolder returns the folder it made, which must be owner-only (0700).
    auto made = catalogue::ensureSettingsFolder();
    ASSERT_TRUE(made);
    EXPECT_EQ(fs::status(made.value()).permissions(), fs::perms::owner_all);
    // lexically_normal on both sides lets the ".." compare equal however systemFolder spells its
    // path.
    EXPECT_EQ(
        fs::path(catalogue::systemFolder()).lexically_normal(),
        (fs::path(catalogue::executableFolder()) / ".." / "lib" / "vantora").lexically_normal());
    // Relative values are not taken: the defaults under HOME apply.
    ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);
    ::setenv("HOME", home.dir().path().c_str(), 1);
    // The relative XDG_CONFIG_HOME is ignored, so the fallback is $HOME/.config/vantora. HOME
    // points into the temporary folder so the fallback stays inside it.
    EXPECT_EQ(catalogue::settingsFolder(), home.dir() / ".config/vantora");
}

// With HOME unset or empty, both folders must come from the user's entry in the password database.
// Clearing the XDG variables makes only this fallback apply.
TEST(Folders, NoSharedFallbackWithoutHome) {
    test::TempHome home;
    const std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    const std::string own = ::getpwuid(::getuid())->pw_dir;
    // The first pass unsets HOME (nullptr) and the second sets it to the empty string; both must
    // give the same folders.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        if (value)
            ::setenv("HOME", value, 1);
        else
            ::unsetenv("HOME");
        EXPECT_EQ(catalogue::settingsFolder(), own + "/.config/vantora");
        EXPECT_EQ(catalogue::dataFolder(), own + "/.local/share/vantora");
    }
    ::setenv("HOME", saved.c_str(), 1);
}

// A settings or data folder that another user owns or may write is refused with a message.
TEST(Folders, RefusedWhenOthersCanSteerThem) {
    // Each case loosens a folder's mode or gives it another owner, checks the refusal text, then
    // restores the owner and mode 0700. It then checks that both folders pass again, so no case
    // leaks into the next.
    test::TempHome home;
    const std::string settings = catalogue::settingsFolder();
    const std::string data = catalogue::dataFolder();
    ASSERT_TRUE(catalogue::ensureSettingsFolder());
    fs::create_directories(data);
    struct Case {
        std::string folder;
        unsigned mode;
        bool otherOwner;
        const char* says;
    };
    const Case cases[] = {
        {settings, 0770, false, "other users can write"},
        {settings, 0722, false, "other users can write"},
        {settings, 0700, true, "belongs to user"},
        {data, 0777, false, "other users can write"},
        {data, 0700, true, "belongs to user"},
    };
    for (const auto& c : cases) {
        // Changing the owner needs root, so the other-owner cases are skipped for other users.
        if (c.otherOwner && ::geteuid() != 0)
            continue;
        ::chmod(c.folder.c_str(), c.mode);
        if (c.otherOwner) {
            // The folder goes to uid 65534, which differs from the effective uid 0 this branch
            // runs under. A group of -1 leaves the group as it is.
            ASSERT_EQ(::chown(c.folder.c_str(), 65534, static_cast<gid_t>(-1)), 0);
        }
        // For settings cases the data-folder result is replaced by ensureSettingsFolder's, which
        // is the call expected to refuse that folder.
        Status st = catalogue::checkDataFolder();
        if (c.folder == settings) {
            auto made = catalogue::ensureSettingsFolder();
            st = made ? okStatus() : Status(made.error());
        }
        ASSERT_FALSE(st) << c.folder << " " << std::oct << c.mode;
        EXPECT_NE(st.error().text.find(c.says), std::string::npos) << st.error().text;
        EXPECT_NE(st.error().text.find(c.folder), std::string::npos) << st.error().text;
        if (c.folder == settings) {
            // singleInstance must also fail while the settings folder is refused.
            EXPECT_FALSE(catalogue::singleInstance("probe"));
        }
        // Ownership goes back to the effective uid, which changes nothing when no chown happened,
        // before the mode is reset.
        ASSERT_EQ(::chown(c.folder.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
        ::chmod(c.folder.c_str(), 0700);
        EXPECT_TRUE(catalogue::ensureSettingsFolder());
        EXPECT_TRUE(catalogue::checkDataFolder());
    }
}

// A holder blocks its own name only: a second "probe" fails, "other" succeeds, and resetting the
// holder frees "probe" again.
TEST(Folders, OneInstanceAtATime) {
    test::TempHome home;
    auto first = catalogue::singleInstance("probe");
    ASSERT_TRUE(first);
    EXPECT_FALSE(catalogue::singleInstance("probe"));
    EXPECT_TRUE(catalogue::singleInstance("other"));
    first.reset();
    EXPECT_TRUE(catalogue::singleInstance("probe"));
}
