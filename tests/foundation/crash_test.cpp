// Killing a writer or the compactor at random moments never leaves a broken catalogue: it
// always opens, with the old or the new content.
#include "catalogue/store/folders.h"
#include "tests/foundation/installed.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace vt;
namespace fs = std::filesystem;

namespace {

class CrashTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(test::registerEngine());
        auto e = catalogue::createEngine();
        ASSERT_TRUE(e) << e.error().text;
        engine = e.value();
        path = catalogue::cataloguePath(home.dir().path());
        fs::copy_file(test::prefix() + "/share/vantora/VT.dat", path);
        std::random_device seed;
        rng.seed(seed());
    }

    // Opens the catalogue as start-up does; the number of Main rows, or -1 when it fails.
    long rows() {
        auto db = catalogue::openCatalogue(*engine, path, catalogue::defaultPassword());
        EXPECT_TRUE(db) << db.error().text;
        if (!db)
            return -1;
        auto rs = db.value()->openRecordset("Select * from Main", dao::RecordsetType::Snapshot);
        return rs ? rs.value()->recordCount() : -1;
    }

    test::TempHome home;
    com::Ptr<dao::IDBEngine> engine;
    std::string path;
    std::mt19937 rng;
};

} // namespace

TEST_F(CrashTest, KilledWriterLeavesOldOrNewContent) {
    const std::string page(300000, 'p'); // a page big enough that writes take a while
    long seen = rows();
    ASSERT_EQ(seen, 0);
    std::uniform_int_distribution<int> delay(0, 400);
    for (int round = 0; round < 25; ++round) {
        // The child says when the catalogue is open, so the kill falls among its writes and not
        // in the key derivation, however loaded the machine is.
        int opened[2];
        ASSERT_EQ(::pipe(opened), 0);
        pid_t child = ::fork();
        if (child == 0) {
            ::close(opened[0]);
            auto db = catalogue::openCatalogue(*engine, path, catalogue::defaultPassword());
            if (!db)
                ::_exit(3);
            const char byte = 1;
            if (::write(opened[1], &byte, 1) != 1)
                ::_exit(5);
            for (;;) { // each closed set writes the whole catalogue
                auto rs =
                    db.value()->openRecordset("Select * from Main", dao::RecordsetType::Dynaset);
                if (!rs || !rs.value()->addNew() || !rs.value()->setField("FilePart", page) ||
                    !rs.value()->update() || !rs.value()->close())
                    ::_exit(4);
            }
        }
        ::close(opened[1]);
        char byte = 0;
        const bool isOpen = ::read(opened[0], &byte, 1) == 1;
        ::close(opened[0]);
        if (isOpen)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay(rng)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(isOpen && WIFSIGNALED(status)) << "writer failed on its own in round " << round;
        long now = rows();
        ASSERT_GE(now, seen) << "round " << round; // the old content or a newer one
        seen = now;
    }
    EXPECT_GT(seen, 0); // some writes did land
    // The next writer tidies away the new files that killed writers left beside it.
    { auto db = catalogue::openCatalogue(*engine, path, catalogue::defaultPassword()); }
    for (const auto& entry : fs::directory_iterator(home.dir().path()))
        EXPECT_NE(entry.path().filename().string().rfind(".VT.dat.", 0), 0u) << entry.path();
}

TEST_F(CrashTest, KilledCompactorLeavesACatalogueThatOpens) {
    {
        auto db = catalogue::openCatalogue(*engine, path, catalogue::defaultPassword());
        ASSERT_TRUE(db);
        auto rs = db.value()->openRecordset("Select * from Main", dao::RecordsetType::Dynaset);
        ASSERT_TRUE(rs);
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(rs.value()->addNew());
            ASSERT_TRUE(rs.value()->setField("FilePart", std::string(100000, 'a' + i % 26)));
            ASSERT_TRUE(rs.value()->update());
        }
        ASSERT_TRUE(rs.value()->close());
    }
    ASSERT_TRUE(catalogue::ensureSettingsFolder());
    std::uniform_int_distribution<int> delay(0, 300);
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("VT_VTENC_WAIT_MS", "0");
    for (int round = 0; round < 20; ++round) {
        std::ofstream(catalogue::handOffPath()) << home.dir().path() << "\r\n";
        QProcess vtenc;
        vtenc.setProcessEnvironment(env);
        vtenc.start(QString::fromStdString(test::prefix() + "/bin/vtenc"), {});
        ASSERT_TRUE(vtenc.waitForStarted());
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(rng)));
        vtenc.kill();
        vtenc.waitForFinished();
        ASSERT_EQ(rows(), 20) << "round " << round;
    }
}
