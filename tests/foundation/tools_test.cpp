// The installed tools: regsvr32 both ways, setjet's command line and its registration, and
// vtenc's compaction with each way it can fail.
#include "catalogue/store/folders.h"
#include "tests/foundation/installed.h"
#include "tools/setjet/command.h"
#include "tools/vtenc/compactor.h"

#include <QLockFile>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace vt;
namespace fs = std::filesystem;

namespace {

// A file that cannot be read comes back as "<missing>", so before-and-after comparisons still work
// when a file is gone.
std::string bytesOf(const std::string& path) {
    auto b = catalogue::readFile(path);
    return b ? b.value() : std::string("<missing>");
}

// trunc discards earlier content, so a shorter rewrite keeps no bytes from a longer earlier
// version.
void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

} // namespace

// Rows run in order and depend on each other. The -u rows find the engine registered by the row
// before, and the failure rows expect it unregistered because the row before removed it.
TEST(Regsvr32, RegistersUnregistersAndReportsFailure) {
    test::TempHome home;
    const std::string tool = test::systemDir() + "/regsvr32";
    const QString lib = QString::fromStdString(test::engineLibrary());
    struct Case {
        QStringList args;
        int exitCode;
        bool registeredAfter;
        const char* says; // "" : prints nothing
    };
    // -s silences every message, including load failures. A library that loads but lacks the entry
    // point gives "not found". No arguments exits with 2 and prints usage.
    const Case cases[] = {
        {{lib}, 0, true, "DllRegisterServer in"},
        {{"-u", lib}, 0, false, "DllUnregisterServer in"},
        {{"-s", lib}, 0, true, ""},
        {{"-s", "-u", lib}, 0, false, ""},
        {{"/nonexistent/libnothing.so"}, 1, false, "cannot load"},
        {{"-s", "/nonexistent/libnothing.so"}, 1, false, ""},
        {{"/usr/lib/x86_64-linux-gnu/libz.so.1"}, 1, false, "not found"},
        {{}, 2, false, "usage"},
    };
    for (const auto& c : cases) {
        auto r = test::run(tool, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString() << "\n" << r.out;
        EXPECT_EQ(bool(com::registry::findClass(dao::CLSID_DBEngine)), c.registeredAfter)
            << c.args.join(' ').toStdString();
        // An empty expected text means the tool must print nothing at all, which is how -s is
        // checked.
        if (*c.says)
            EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        else
            EXPECT_EQ(r.out, "") << c.args.join(' ').toStdString();
    }
}

// registrationCommand gives tool path, -s and library path. commandLine joins them with single
// blanks and no quoting, as the folder containing a blank shows.
TEST(Setjet, CommandLineIsExact) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/lib/vantora", "/usr/lib/vantora/regsvr32 -s /usr/lib/vantora/libvtdao.so"},
        {"/opt/v t/lib/vantora",
         "/opt/v t/lib/vantora/regsvr32 -s /opt/v t/lib/vantora/libvtdao.so"},
    };
    for (auto [folder, line] : cases) {
        auto args = setjet::registrationCommand(folder);
        ASSERT_EQ(args.size(), 3u); // the path with a blank stays one argument
        EXPECT_EQ(args[1], "-s");
        EXPECT_EQ(setjet::commandLine(args), line);
    }
}

// setjet runs twice. The first time the "setjet" lock is held, and it must exit 0 without
// registering. The second time it runs freely and returns at once, and the registration finishes
// in the background.
TEST(Setjet, RegistersTheEngineFromTheSystemFolder) {
    test::TempHome home;
    {
        // While another setjet runs, a second one ends at once and starts nothing.
        auto held = catalogue::singleInstance("setjet");
        ASSERT_TRUE(held);
        EXPECT_EQ(test::run(test::prefix() + "/bin/setjet", {}).exitCode, 0);
        // The 700 ms pause gives a registration that should not have started time to show up
        // before the registry is checked.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        EXPECT_FALSE(com::registry::findClass(dao::CLSID_DBEngine));
    }
    EXPECT_EQ(test::run(test::prefix() + "/bin/setjet", {}).exitCode, 0);
    // setjet waits for nothing: the registration finishes on its own.
    std::optional<com::ClassEntry> entry;
    // The loop polls up to 100 times every 100 ms, about ten seconds in all, because setjet
    // returns before its registration ends.
    for (int i = 0; i < 100 && !entry; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        entry = com::registry::findClass(dao::CLSID_DBEngine);
    }
    ASSERT_TRUE(entry);
    // The library path is compared in canonical form, so symbolic links in the install prefix do
    // not matter.
    EXPECT_EQ(entry->library, fs::canonical(test::engineLibrary()).string());
    EXPECT_EQ(entry->progId, dao::kEngineProgId);
    // Creating an engine shows the registration is usable, not merely present.
    auto engine = catalogue::createEngine();
    EXPECT_TRUE(engine) << engine.error().text;
}

// folderFromHandOff keeps the first line, dropping the CR before LF and a trailing slash. An empty
// first line gives "", and a lone "/" stays "/" rather than becoming empty.
TEST(Vtenc, HandOffFirstLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"/home/u/start\r\n", "/home/u/start"},
        {"/home/u/start", "/home/u/start"},
        {"/home/u/start/\nsecond line\n", "/home/u/start"},
        {"\r\n/home/u", ""},
        {"", ""},
        {"/", "/"},
    };
    for (auto [content, folder] : cases)
        EXPECT_EQ(vtenc::folderFromHandOff(content), folder) << content;
}

class VtencTest : public ::testing::Test {
  protected:
    // SetUp follows a real session. It registers the engine, copies the shipped VT.dat into
    // home/start and adds one row with the default password. Then it writes the hand-off naming
    // that folder.
    void SetUp() override {
        ASSERT_TRUE(test::registerEngine());
        folder = home.dir() / "start";
        fs::create_directories(folder);
        path = catalogue::cataloguePath(folder);
        fs::copy_file(test::prefix() + "/share/vantora/VT.dat", path);
        // As the main program does: restore, open, add a row, close.
        auto engine = catalogue::createEngine();
        ASSERT_TRUE(engine) << engine.error().text;
        auto db = catalogue::openCatalogue(*engine.value(), path, catalogue::defaultPassword());
        ASSERT_TRUE(db) << db.error().text;
        auto rs = db.value()->openRecordset("Select * from Main", dao::RecordsetType::Dynaset);
        ASSERT_TRUE(rs && rs.value()->addNew());
        ASSERT_TRUE(rs.value()->setField("FileName", "kept.html"));
        ASSERT_TRUE(rs.value()->update());
        ASSERT_TRUE(rs.value()->close());
        ASSERT_TRUE(db.value()->close());
        ASSERT_TRUE(catalogue::ensureSettingsFolder());
        handOff = catalogue::handOffPath();
        // The CRLF ending is the form folderFromHandOff strips.
        writeFile(handOff, folder + "\r\n");
    }

    // Each run gets VT_VTENC_WAIT_MS=0. The working folder is the temporary home, so the
    // relative-hand-off case could reach the real start folder and must still be refused.
    test::Ran vtenc() {
        QProcessEnvironment env;
        env.insert("VT_VTENC_WAIT_MS", "0");
        // Run from the temporary home, where a relative "start" would find the catalogue.
        return test::run(test::prefix() + "/bin/vtenc", {}, env, home.dir().path());
    }

    // names reads FileName from every row through a Snapshot. A failed open is reported and gives
    // an empty list.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        auto engine = catalogue::createEngine();
        auto db = catalogue::openCatalogue(*engine.value(), path, catalogue::defaultPassword());
        EXPECT_TRUE(db) << db.error().text;
        if (!db)
            return out;
        auto rs = db.value()->openRecordset("Select * from Main", dao::RecordsetType::Snapshot);
        for (; rs && !rs.value()->eof(); (void)rs.value()->moveNext())
            out.push_back(rs.value()->field("FileName")->text());
        return out;
    }

  public:
    test::TempHome home;
    std::string folder, path, handOff;
};

// A good run leaves the catalogue at rest without the header and with no CRLF added. It removes
// the hand-off and cip.tem and keeps the file mode. names() must then still see the added row.
TEST_F(VtencTest, LeavesTheCompactedCatalogueAtRestAndItOpensAgain) {
    auto perms = fs::status(path).permissions();
    auto r = vtenc();
    EXPECT_EQ(r.exitCode, 0) << r.out;
    std::string after = bytesOf(path);
    EXPECT_FALSE(catalogue::hasHeader(after));
    EXPECT_NE(after.substr(after.size() - 2), "\r\n");
    EXPECT_FALSE(fs::exists(handOff));
    EXPECT_FALSE(fs::exists(folder + "/cip.tem"));
    EXPECT_EQ(fs::status(path).permissions(), perms); // the replacement keeps the mode
    // Opening through openCatalogue puts the header back on the at-rest file, which the lines
    // below rely on.
    EXPECT_EQ(names(), std::vector<std::string>{"kept.html"});
    // The restored file has the header again and is not rewritten by the next restore.
    std::string restored = bytesOf(path);
    EXPECT_TRUE(catalogue::hasHeader(restored));
    auto again = catalogue::restoreHeader(path);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again.value());
    EXPECT_EQ(bytesOf(path), restored);
}

// Each case breaks one input, runs vtenc and expects exit code 1, unchanged catalogue bytes, and
// no hand-off or cip.tem left. The key file, registration and catalogue are then reset for the
// next case.
TEST_F(VtencTest, EveryFailureLeavesTheCatalogueAndDeletesTheHandOff) {
    struct Case {
        const char* name;
        std::function<void(VtencTest&)> arrange;
    };
    const Case cases[] = {
        {"missing hand-off", [](VtencTest& t) { fs::remove(t.handOff); }},
        {"empty hand-off", [](VtencTest& t) { writeFile(t.handOff, ""); }},
        {"relative hand-off", [](VtencTest& t) { writeFile(t.handOff, "start\r\n"); }},
        {"hand-off naming another folder",
         [](VtencTest& t) { writeFile(t.handOff, t.home.dir() / "nowhere\r\n"); }},
        {"wrong password",
         [](VtencTest&) {
             std::string key = catalogue::keyFilePath();
             writeFile(key, "1111111111111\n");
             ::chmod(key.c_str(), 0600);
         }},
        {"key file others can read",
         [](VtencTest&) {
             std::string key = catalogue::keyFilePath();
             writeFile(key, std::string(catalogue::defaultPassword()) + "\n");
             ::chmod(key.c_str(), 0644);
         }},
        {"damaged catalogue",
         [](VtencTest& t) {
             std::string b = bytesOf(t.path);
             // Flipping the low bit of the middle byte damages the catalogue without changing its
             // length.
             b[b.size() / 2] ^= 1;
             writeFile(t.path, b);
         }},
        {"catalogue at rest",
         [](VtencTest& t) { writeFile(t.path, catalogue::atRest(bytesOf(t.path))); }},
        {"unregistered engine",
         [](VtencTest&) { (void)com::registry::unregisterClass(dao::CLSID_DBEngine); }},
    };
    for (const auto& c : cases) {
        // The hand-off is rewritten first because earlier runs delete it and some cases change it.
        writeFile(handOff, folder + "\r\n");
        c.arrange(*this);
        // before is taken after arrange, so altered catalogues are compared with their own altered
        // bytes.
        std::string before = bytesOf(path);
        auto r = vtenc();
        EXPECT_EQ(bytesOf(path), before) << c.name;
        EXPECT_FALSE(fs::exists(handOff)) << c.name;
        EXPECT_FALSE(fs::exists(folder + "/cip.tem")) << c.name;
        EXPECT_EQ(r.exitCode, 1) << c.name << ": " << r.out;
        // Put things back for the next case.
        fs::remove(catalogue::keyFilePath());
        ASSERT_TRUE(test::registerEngine());
        fs::remove(path);
        fs::copy_file(test::prefix() + "/share/vantora/VT.dat", path);
        // restoreHeader gives the fresh copy the header, as the catalogue SetUp opened had.
        ASSERT_TRUE(catalogue::restoreHeader(path));
    }
}

// While this test holds the catalogue open, vtenc must leave its bytes alone, yet it still deletes
// the hand-off.
TEST_F(VtencTest, ALockedCatalogueIsLeftAlone) {
    auto engine = catalogue::createEngine();
    auto db = catalogue::openCatalogue(*engine.value(), path, catalogue::defaultPassword());
    ASSERT_TRUE(db);
    std::string before = bytesOf(path);
    vtenc();
    EXPECT_EQ(bytesOf(path), before);
    EXPECT_FALSE(fs::exists(handOff));
}

// With VT.dat missing, vtenc brings back the catalogue from cipp.tem byte for byte and removes the
// backup. With VT.dat present, even if it is not a catalogue, a stale cipp.tem is deleted and
// VT.dat is left as it is.
TEST_F(VtencTest, MissingCatalogueIsRecoveredFromItsBackup) {
    std::string content = bytesOf(path);
    fs::rename(path, folder + "/cipp.tem");
    vtenc();
    EXPECT_EQ(bytesOf(path), content);
    EXPECT_FALSE(fs::exists(folder + "/cipp.tem"));
    EXPECT_FALSE(fs::exists(handOff));
    // With the catalogue present, a stale backup goes.
    writeFile(folder + "/cipp.tem", "old");
    writeFile(handOff, folder + "\r\n");
    writeFile(path, "not a catalogue");
    vtenc();
    EXPECT_FALSE(fs::exists(folder + "/cipp.tem"));
    EXPECT_EQ(bytesOf(path), "not a catalogue");
}

// While the "vtenc" lock is held, a run exits 0 and does nothing: the hand-off stays and the
// catalogue is unchanged.
TEST_F(VtencTest, ASecondInstanceEndsAtOnce) {
    auto held = catalogue::singleInstance("vtenc");
    ASSERT_TRUE(held);
    std::string before = bytesOf(path);
    EXPECT_EQ(vtenc().exitCode, 0);
    EXPECT_TRUE(fs::exists(handOff));
    EXPECT_EQ(bytesOf(path), before);
}

// An interrupted compaction leaves a sealed copy (".cip.tem.XXXXXX"); the next run removes
// every such leftover, and only those, whatever its own outcome.
TEST_F(VtencTest, NextRunRemovesCompactionLeftovers) {
    // Removed names start with ".cip.tem." followed by exactly six characters, plus "cip.tem".
    // Kept names lack the leading dot, have a seven-character suffix, or use another base name.
    const std::vector<std::string> leftovers = {".cip.tem.a1B2c3", ".cip.tem.ZZZZZZ", "cip.tem"};
    const std::vector<std::string> kept = {"cip.tem.a1B2c3", ".cip.tem.toolong", ".VT.dat.x"};
    // One pass succeeds and one fails because the engine is unregistered; the cleanup must happen
    // either way.
    for (bool succeeds : {true, false}) {
        for (const auto& n : leftovers)
            writeFile(folder + "/" + n, "sealed copy");
        for (const auto& n : kept)
            writeFile(folder + "/" + n, "not ours");
        writeFile(handOff, folder + "\r\n");
        if (!succeeds)
            (void)com::registry::unregisterClass(dao::CLSID_DBEngine);
        auto r = vtenc();
        EXPECT_EQ(r.exitCode, succeeds ? 0 : 1) << r.out;
        for (const auto& n : leftovers)
            EXPECT_FALSE(fs::exists(folder + "/" + n)) << n;
        for (const auto& n : kept)
            EXPECT_TRUE(fs::exists(folder + "/" + n)) << n;
        // Registering again brings back the engine that the failing pass removed.
        ASSERT_TRUE(test::registerEngine());
    }
}

// vtenc finds the user's own key where vantora keeps it, and its replacement is 0600.
TEST_F(VtencTest, CompactsACatalogueSealedWithTheUsersOwnKey) {
    {
        // openUserCatalogue must leave the user's key file behind, as the check after the block
        // shows. Mode 0644 is set before it and again before vtenc, so vtenc must tighten the mode
        // itself.
        auto engine = catalogue::createEngine();
        ::chmod(path.c_str(), 0644);
        auto db = catalogue::openUserCatalogue(*engine.value(), path);
        ASSERT_TRUE(db) << db.error().text;
    }
    ASSERT_TRUE(fs::exists(catalogue::keyFilePath()));
    ::chmod(path.c_str(), 0644);
    auto r = vtenc();
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // The replacement is at rest and owner read/write only, and openUserCatalogue can still open
    // it with the same key.
    EXPECT_FALSE(catalogue::hasHeader(bytesOf(path)));
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    auto engine = catalogue::createEngine();
    auto db = catalogue::openUserCatalogue(*engine.value(), path);
    ASSERT_TRUE(db) << db.error().text;
}
