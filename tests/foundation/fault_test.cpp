// A full disk while the catalogue is written or compacted: the old catalogue stays byte for
// byte, no new file is left beside it, and vtenc still deletes the hand-off file; an import of
// vantora-catalogue that cannot be stored leaves the catalogue in the form it had. The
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
        // Private, as a catalogue folder must be (a tmpfs is open to all by default).
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0)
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

TEST_F(FullDisk, AnImportThatCannotBeStoredLeavesTheCatalogueAsItWas) {
    // An export with a page larger than the disk, made by the tool from a catalogue elsewhere.
    const std::string source = home.dir() / "source";
    fs::create_directories(source);
    fs::copy_file(test::prefix() + "/share/vantora/VT.dat", source + "/VT.dat");
    std::string page(300 * 1024, 'a');
    for (std::size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<char>('a' + ((i * 2654435761u) >> 13) % 26);
    std::ofstream(source + "/big.html") << page;
    QProcessEnvironment env;
    env.insert("HOME", QString::fromStdString(home.dir().path()));
    const std::string tool = test::prefix() + "/bin/vantora-catalogue";
    const QString other = QString::fromStdString(source + "/VT.dat");
    auto added = test::run(tool, {"--catalogue", other, "add-page", "big.html"}, env, source);
    ASSERT_EQ(added.exitCode, 0) << added.out;
    auto exported = test::run(tool, {"--catalogue", other, "export"}, env, source);
    ASSERT_EQ(exported.exitCode, 0);
    std::ofstream(source + "/export.json") << exported.out;

    // The catalogue in the small folder, in its at-rest form as vtenc leaves it.
    fs::remove(path);
    fs::copy_file(test::prefix() + "/share/vantora/VT.dat", path);
    const std::string before = bytes();
    auto r =
        test::run(tool, {"import", QString::fromStdString(source + "/export.json")}, env, folder);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("nothing was imported"), std::string::npos) << r.out;
    EXPECT_TRUE(bytes() == before) << "the catalogue's bytes changed";
    EXPECT_EQ(entries(), std::vector<std::string>{"VT.dat"});
}
