// A full disk while the catalogue is written or compacted: the old catalogue stays byte for
// byte, no new file is left beside it, and vtenc still deletes the hand-off file. The
// catalogue folder is a small tmpfs in a private mount namespace (needs root; skipped
// otherwise).
#include "catalogue/store/folders.h"
#include "tests/foundation/installed.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

using namespace vt;
namespace fs = std::filesystem;

namespace {

class FullDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        // Mounts made here stay in this process's own namespace.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "no private mount namespace here";
        folder = home.dir() / "small";
        fs::create_directories(folder);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here";
        mounted = true;
        ASSERT_TRUE(test::registerEngine());
        auto e = catalogue::createEngine();
        ASSERT_TRUE(e) << e.error().text;
        engine = e.value();
        path = catalogue::cataloguePath(folder);
        fs::copy_file(test::prefix() + "/share/vantora/VT.dat", path);
        ASSERT_TRUE(catalogue::restoreHeader(path));
    }
    void TearDown() override {
        if (mounted)
            ::umount2(folder.c_str(), MNT_DETACH);
    }

    // Adds one row whose page takes kilobytes KB; the status of the set's close.
    Status addPage(dao::Database& db, int kilobytes) {
        auto rs = db.openRecordset("Select * from Main", dao::RecordsetType::Dynaset);
        EXPECT_TRUE(rs);
        EXPECT_TRUE(rs.value()->addNew());
        std::string page(kilobytes * 1024, '\0');
        for (std::size_t i = 0; i < page.size(); ++i)
            page[i] = static_cast<char>((i * 2654435761u) >> 13); // does not compress
        EXPECT_TRUE(rs.value()->setField("FilePart", page));
        EXPECT_TRUE(rs.value()->update());
        return rs.value()->close();
    }

    std::string bytes() const { return catalogue::readFile(path).value(); }

    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder))
            out.push_back(e.path().filename().string());
        return out;
    }

    test::TempHome home;
    std::string folder, path;
    bool mounted = false;
    com::Ptr<dao::IDBEngine> engine;
};

} // namespace

TEST_F(FullDisk, AFailedWriteKeepsTheOldCatalogue) {
    auto db = catalogue::openCatalogue(*engine, path, catalogue::defaultPassword());
    ASSERT_TRUE(db) << db.error().text;
    std::string before = bytes();
    Status st = addPage(*db.value(), 300); // more than the disk holds
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().text.find(folder), std::string::npos) << st.error().text;
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(entries(), std::vector<std::string>{"VT.dat"});
    EXPECT_FALSE(db.value()->close()); // still cannot be stored, and says so
    EXPECT_EQ(bytes(), before);
}

TEST_F(FullDisk, AFailedCompactionKeepsTheCatalogueAndDeletesTheHandOff) {
    {
        auto db = catalogue::openCatalogue(*engine, path, catalogue::defaultPassword());
        ASSERT_TRUE(db);
        ASSERT_TRUE(addPage(*db.value(), 140)); // fits once, not twice
        ASSERT_TRUE(db.value()->close());
    }
    std::string before = bytes();
    ASSERT_TRUE(catalogue::ensureSettingsFolder());
    std::ofstream(catalogue::handOffPath()) << folder << "\r\n";
    QProcessEnvironment env;
    env.insert("VT_VTENC_WAIT_MS", "0");
    auto r = test::run(test::prefix() + "/bin/vtenc", {}, env);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(entries(), std::vector<std::string>{"VT.dat"});
    EXPECT_FALSE(fs::exists(catalogue::handOffPath()));
}

TEST_F(FullDisk, AFolderThatCannotBeWrittenRefusesAWritableOpenAtOnce) {
    ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    const std::string connect = catalogue::connectText(catalogue::defaultPassword());
    auto writable = engine->openDatabase(path, true, false, connect);
    ASSERT_FALSE(writable);
    EXPECT_EQ(writable.error().code, dao::kErrNoPermission);
    EXPECT_NE(writable.error().text.find(path), std::string::npos);
    auto readOnly = engine->openDatabase(path, false, true, connect);
    ASSERT_TRUE(readOnly) << readOnly.error().text;
    auto rs = readOnly.value()->openRecordset("Select * from Main", dao::RecordsetType::Snapshot);
    ASSERT_TRUE(rs);
    EXPECT_TRUE(rs.value()->eof());
}
