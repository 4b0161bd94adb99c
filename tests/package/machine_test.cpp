// Machine-wide registration: the machine registry read under the user's (the user's entry
// wins, an untrusted machine registry counts for nothing), regsvr32 --machine writing and
// removing it, and the launcher's data folder. The test runs in a private mount namespace
// whose /etc is an overlay on a scratch layer, so the machine's own /etc never changes.
#include "app/data_folder.h"
#include "catalogue/store/store.h"
#include "outside/com/com.h"
#include "outside/dao/dao.h"
#include "tests/foundation/installed.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vt;
namespace fs = std::filesystem;

namespace {

const com::Guid kClass = com::guid("{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}");
const com::Guid kInterface = com::guid("{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8FA}");

std::string machineFile() {
    return com::registry::machinePath();
}
std::string machineFolder() {
    return fs::path(machineFile()).parent_path().string();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A machine registry written the way the package leaves it (root's, 0644 in a 0755 folder).
void writeMachineRegistry(const std::string& library) {
    fs::remove_all(machineFolder());
    fs::create_directories(machineFolder());
    ::chmod(machineFolder().c_str(), 0755);
    writeFile(machineFile(), "[CLSID " + kClass.toString() +
                                 "]\nProgID=Test.Machine\nName=M\nLibrary=" + library +
                                 "\n\n[Interface " + kInterface.toString() + "]\nName=IM\n");
    ::chmod(machineFile().c_str(), 0644);
}

} // namespace

TEST(MachineRegistry, ReadUnderTheUsersAndTrustedOnlyWhenRootsAlone) {
    struct Case {
        const char* what;
        std::function<void()> spoil; // what is done to the machine registry after writing it
        bool userEntry;
        bool machineCounts;
        const char* library; // the library found, "" : none
    };
    const Case cases[] = {
        {"machine alone", [] {}, false, true, "/usr/lib/m.so"},
        {"the user's entry wins", [] {}, true, true, "/home/u/u.so"},
        {"file writable by the group", [] { ::chmod(machineFile().c_str(), 0664); }, false, false,
         ""},
        {"file writable by others", [] { ::chmod(machineFile().c_str(), 0646); }, false, false, ""},
        {"file of another user", [] { ::chown(machineFile().c_str(), 65534, 65534); }, false, false,
         ""},
        {"folder writable by others", [] { ::chmod(machineFolder().c_str(), 0757); }, false, false,
         ""},
        {"folder of another user", [] { ::chown(machineFolder().c_str(), 65534, 0); }, false, false,
         ""},
        {"file is a link",
         [] {
             fs::rename(machineFile(), machineFolder() + "/real.ini");
             fs::create_symlink("real.ini", machineFile());
         },
         false, false, ""},
        {"no machine registry", [] { fs::remove_all(machineFolder()); }, false, false, ""},
        // Root's own FIFO, as a broken installation might leave: read without waiting, refused.
        {"file is a FIFO",
         [] {
             fs::remove(machineFile());
             ::mkfifo(machineFile().c_str(), 0644);
         },
         false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempHome home;
        writeMachineRegistry("/usr/lib/m.so");
        c.spoil();
        if (c.userEntry) {
            ASSERT_TRUE(com::registry::registerClass({kClass, "Test.User", "U", "/home/u/u.so"}));
        }
        auto byId = com::registry::findClass(kClass);
        EXPECT_EQ(byId ? byId->library : "", c.library);
        // The machine's ProgID leads to the class, served as the user's entry says.
        auto byProgId = com::registry::findProgId("Test.Machine");
        EXPECT_EQ(byProgId ? byProgId->library : "", c.machineCounts ? c.library : "");
        EXPECT_EQ(com::registry::hasInterface(kInterface), c.machineCounts);
        // Reading never writes: no user registry appears, the machine's stays as it was.
        EXPECT_EQ(fs::exists(com::registry::path()), c.userEntry);
    }
    fs::remove_all(machineFolder());
}

TEST(MachineRegistry, Regsvr32MachineWritesItAndRemovesItWithTheLastEntry) {
    test::TempHome home;
    fs::remove_all(machineFolder());
    const std::string tool = test::systemDir() + "/regsvr32";
    const QString engine = QString::fromStdString(test::engineLibrary());
    const QString socket = QString::fromStdString(test::systemDir() + "/libkelTCP.so");

    // An inherited scope never sends a plain registration to the machine.
    QProcessEnvironment scope;
    scope.insert(com::registry::kScopeVariable, com::registry::kMachineScope);
    ASSERT_EQ(test::run(tool, {"-s", engine}, scope).exitCode, 0);
    EXPECT_TRUE(fs::exists(com::registry::path()));
    EXPECT_FALSE(fs::exists(machineFolder()));
    ASSERT_EQ(test::run(tool, {"-s", "-u", engine}).exitCode, 0);

    // Even under a strict umask every user can read what is registered for the machine.
    const mode_t umaskBefore = ::umask(077);
    for (const auto& lib : {engine, socket}) {
        auto r = test::run(tool, {"--machine", lib});
        EXPECT_EQ(r.exitCode, 0) << r.out;
    }
    ::umask(umaskBefore);
    EXPECT_EQ(modeOf(machineFolder()), 0755u);
    EXPECT_EQ(modeOf(machineFile()), 0644u);
    auto entry = com::registry::findClass(dao::CLSID_DBEngine);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->library, fs::canonical(test::engineLibrary()).string());
    EXPECT_EQ(readText(com::registry::path()).find("CLSID"), std::string::npos); // user's empty
    // The engine is created from the machine's entry alone.
    auto created = catalogue::createEngine();
    EXPECT_TRUE(created) << created.error().text;

    // Removing one library keeps the other's entries; the last one takes file and folder.
    ASSERT_EQ(test::run(tool, {"-s", "-u", "--machine", engine}).exitCode, 0);
    EXPECT_FALSE(com::registry::findClass(dao::CLSID_DBEngine));
    EXPECT_NE(readText(machineFile()).find("ActiveX_kelTCP"), std::string::npos);
    ASSERT_EQ(test::run(tool, {"-s", "-u", "--machine", socket}).exitCode, 0);
    EXPECT_FALSE(fs::exists(machineFolder()));
    // Removing again, with nothing there, succeeds and leaves nothing.
    EXPECT_EQ(test::run(tool, {"-s", "-u", "--machine", socket}).exitCode, 0);
    EXPECT_FALSE(fs::exists(machineFolder()));
}

TEST(DataFolder, PreparedOnFirstUseAndNeverOverwritten) {
    test::TempHome home;
    const std::string shipped = test::prefix() + "/share/vantora/VT.dat";
    const std::string folder = launcherDataFolder();
    EXPECT_EQ(folder, home.dir() / "data/vantora/data");
    const fs::path before = fs::current_path();

    ASSERT_TRUE(enterDataFolder(folder, shipped));
    EXPECT_EQ(fs::current_path(), folder);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder + "/VT.dat"), 0600u);
    EXPECT_EQ(readText(folder + "/VT.dat"), readText(shipped));

    // A catalogue in use is kept byte for byte; a folder opened up is made private again.
    writeFile(folder + "/VT.dat", "the user's catalogue");
    ::chmod(folder.c_str(), 0755);
    ASSERT_TRUE(enterDataFolder(folder, shipped));
    EXPECT_EQ(readText(folder + "/VT.dat"), "the user's catalogue");
    EXPECT_EQ(modeOf(folder), 0700u);

    // Without the shipped catalogue it fails, and no partial catalogue or scratch file stays.
    fs::remove(folder + "/VT.dat");
    auto st = enterDataFolder(folder, home.dir() / "missing/VT.dat");
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().text.find("missing/VT.dat"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(folder));
    fs::current_path(before);
}

TEST(DataFolder, ProgramStartedFromAShellKeepsItsRuleAndNamesTheDataFolder) {
    test::TempHome home;
    test::TempDir empty;
    ASSERT_TRUE(test::registerEngine());
    QProcessEnvironment env;
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(home.dir().path()));
    auto r = test::run(test::prefix() + "/bin/vantora", {}, env, empty.path());
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find(empty.path() + "/VT.dat"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(home.dir() / "data/vantora/data"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--data-folder"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_empty(empty.path()));
}

// A private mount namespace with /etc on an overlay whose upper layer is a scratch tmpfs.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::geteuid() != 0) {
        std::fprintf(stderr, "machine_test: needs root (a mount namespace over /etc)\n");
        return 77;
    }
    std::string scratch = (fs::temp_directory_path() / "vt-etc-XXXXXX").string();
    if (!::mkdtemp(scratch.data()) || ::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", scratch.c_str(), "tmpfs", 0, "mode=0700") != 0) {
        std::perror("machine_test: private mounts");
        return 1;
    }
    fs::create_directories(scratch + "/upper");
    fs::create_directories(scratch + "/work");
    std::string options =
        "lowerdir=/etc,upperdir=" + scratch + "/upper,workdir=" + scratch + "/work";
    if (::mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
        std::perror("machine_test: overlay on /etc");
        return 1;
    }
    int result = RUN_ALL_TESTS();
    ::umount2("/etc", MNT_DETACH);
    ::umount2(scratch.c_str(), MNT_DETACH);
    ::rmdir(scratch.c_str());
    return result;
}
