// Home folder without a shared fallback, the ownership checks, and whole-file writes that never
// follow a link at the name.
#include "outside/safefs/safefs.h"
#include "tests/foundation/temp_home.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vt;
namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Restores an environment variable when the test ends.
class EnvGuard {
  public:
    // Saves the variable's value if it is set; an unset variable leaves old_ empty, so the
    // destructor can tell "unset" apart from "set to an empty string".
    explicit EnvGuard(const char* name) : name_(name) {
        if (const char* v = std::getenv(name))
            old_ = v;
    }
    // Runs even when an assertion ends the test early, so later tests see HOME as it was before
    // this one.
    ~EnvGuard() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    // Only the pointer is kept, so the name passed in must outlive the guard; a string literal
    // does.
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace

TEST(SafeFs, HomeComesFromThePasswordDatabaseWhenHomeIsUnsetOrEmpty) {
    EnvGuard guard("HOME");
    const std::string fromDb = ::getpwuid(::getuid())->pw_dir;
    // The first pass unsets HOME and the second sets it to an empty string; both must fall back to
    // the password database entry for the real uid.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        if (value)
            ::setenv("HOME", value, 1);
        else
            ::unsetenv("HOME");
        EXPECT_EQ(safefs::homeFolder(), fromDb);
        // Guards against a shared folder being used as the home when HOME gives nothing.
        EXPECT_NE(safefs::homeFolder(), "/tmp");
    }
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(safefs::homeFolder(), "/home/someone");
}

TEST(SafeFs, FoldersAndFilesOfOthersOrWritableByOthersAreRefused) {
    test::TempDir dir;
    struct Case {
        bool folder;
        unsigned mode;
        uid_t owner;         // 0 = this user
        const char* refusal; // nullptr: accepted
    };
    // Any uid other than the effective one will do, so the chown below really changes the owner.
    const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
    const Case cases[] = {
        {true, 0700, 0, nullptr},
        {true, 0755, 0, nullptr},
        {true, 0770, 0, "other users can write"},
        {true, 0707, 0, "other users can write"},
        {true, 0700, other, "belongs to user"},
        {false, 0600, 0, nullptr},
        {false, 0644, 0, nullptr},
        {false, 0620, 0, "other users can write"},
        {false, 0666, 0, "other users can write"},
        {false, 0600, other, "belongs to user"},
    };
    // Each case gets its own name (p0, p1, ...), so no case inherits the file or mode of an
    // earlier one.
    int i = 0;
    for (const auto& c : cases) {
        const std::string path = dir / ("p" + std::to_string(i++));
        if (c.folder)
            fs::create_directory(path);
        else
            std::ofstream(path) << "x";
        ::chmod(path.c_str(), c.mode);
        // Without root the two cases with another owner are skipped, and only the mode cases run.
        if (c.owner != 0) {
            if (::geteuid() != 0)
                continue; // only root can give a file away
            ASSERT_EQ(::chown(path.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        }
        Status st = c.folder ? safefs::checkPrivateFolder(path, "settings folder")
                             : safefs::checkPrivateFile(path, "component registry");
        // On failure the mode is printed in octal, e.g. 770 rather than 504.
        ASSERT_EQ(bool(st), c.refusal == nullptr) << path << " " << std::oct << c.mode;
        if (!st) {
            // A refusal must name the reason, the path and the label the caller gave for the
            // place.
            EXPECT_NE(st.error().text.find(c.refusal), std::string::npos) << st.error().text;
            EXPECT_NE(st.error().text.find(path), std::string::npos);
            EXPECT_NE(st.error().text.find(c.folder ? "settings folder" : "component registry"),
                      std::string::npos);
        }
    }
    // Missing places are fine (they are made private when created); the wrong kind is not.
    EXPECT_TRUE(safefs::checkPrivateFolder(dir / "missing", "data folder"));
    EXPECT_TRUE(safefs::checkPrivateFile(dir / "missing", "component registry"));
    std::ofstream(dir / "plain") << "x";
    ::chmod((dir / "plain").c_str(), 0600);
    // The wrong kind is refused: a plain file checked as a folder, and a folder checked as a file.
    EXPECT_FALSE(safefs::checkPrivateFolder(dir / "plain", "data folder"));
    EXPECT_FALSE(safefs::checkPrivateFile(dir.path(), "component registry"));
}

TEST(SafeFs, ReplaceNeverWritesThroughALink) {
    test::TempDir dir;
    const std::string victim = dir / "victim";
    std::ofstream(victim) << "precious";
    ::chmod(victim.c_str(), 0644);
    struct Case {
        const char* name;
        const char* linkTo; // nullptr: a plain file or nothing
        bool existing;
    };
    // The cases cover a link to an existing file, a dangling link, an existing plain file and a
    // name that does not exist yet.
    const Case cases[] = {
        {"vantora.ini", "victim", true},
        {"vt.tem", "missing-target", true}, // a dangling link would be created through
        {"Vantoraip.txt", nullptr, true},
        {"new.txt", nullptr, false},
    };
    for (const auto& c : cases) {
        const std::string path = dir / c.name;
        if (c.linkTo)
            fs::create_symlink(dir / c.linkTo, path);
        else if (c.existing)
            std::ofstream(path) << "old";
        // Every case must end as a plain file, not a link, holding the new bytes with mode 0600.
        ASSERT_TRUE(safefs::replaceFile(path, "new\r\n")) << c.name;
        EXPECT_FALSE(fs::is_symlink(path)) << c.name;
        EXPECT_EQ(slurp(path), "new\r\n") << c.name;
        EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
    // The victim keeps its contents and the link's missing target is never created, so no write
    // went through a link.
    EXPECT_EQ(slurp(victim), "precious");
    EXPECT_FALSE(fs::exists(dir / "missing-target"));
    // A failed write leaves nothing behind and the name as it was.
    const std::string inFolder = dir / "sub";
    fs::create_directory(inFolder);
    EXPECT_FALSE(safefs::replaceFile(inFolder, "x")); // a folder cannot be replaced by a file
    // After the failed write, no entry whose name starts with a dot is left in the test folder.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
}
