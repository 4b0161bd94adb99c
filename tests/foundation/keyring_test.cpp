// "Keep the catalogue key in my keyring": the key moves between the key file and a real
// gnome-keyring-daemon on a private session bus (run through tests/peers/keyring-session.sh),
// the catalogue opens with the key kept there, and the settings page moves it when the choice
// changes.
#include "catalogue/store/folders.h"
#include "catalogue/store/key_panel.h"
#include "catalogue/store/keyring.h"
#include "tests/foundation/engine_fixture.h"
#include "tests/foundation/installed.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <fstream>
#include <sys/stat.h>

using namespace vt;
using vt::test::EngineTest;
namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class KeyringTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_TRUE(catalogue::ensureSettingsFolder());
        ASSERT_TRUE(catalogue::keyring::remove()); // nothing from an earlier test
        catalogue::keyring::choose(settings, true);
    }
    void TearDown() override { (void)catalogue::keyring::remove(); }
    conf::Settings settings;
};

} // namespace

TEST_F(KeyringTest, NewKeyIsKeptInTheKeyringAndOpensTheCatalogue) {
    const std::string keyFile = catalogue::keyFilePath();
    {
        auto db = catalogue::openUserCatalogue(*engine, path, catalogue::keyring::place());
        ASSERT_TRUE(db) << db.error().text;
    }
    EXPECT_FALSE(fs::exists(keyFile)); // the key is in the keyring alone
    auto kept = catalogue::keyring::read();
    ASSERT_TRUE(kept && kept.value());
    EXPECT_EQ(kept.value()->size(), 64u);
    EXPECT_EQ(catalogue::keyring::cataloguePassword(settings).value(), *kept.value());
    EXPECT_FALSE(engine->openDatabase(path, true, false,
                                      catalogue::connectText(catalogue::defaultPassword())));
    auto again = catalogue::openUserCatalogue(*engine, path, catalogue::keyring::place());
    ASSERT_TRUE(again) << again.error().text;
    ASSERT_TRUE(again.value()->close());

    // Lost from the keyring: the failed open names both places it looked in.
    ASSERT_TRUE(catalogue::keyring::remove());
    auto lost = catalogue::openUserCatalogue(*engine, path, catalogue::keyring::place());
    ASSERT_FALSE(lost);
    EXPECT_NE(lost.error().text.find("keyring"), std::string::npos) << lost.error().text;
    EXPECT_NE(lost.error().text.find(keyFile), std::string::npos) << lost.error().text;
}

TEST_F(KeyringTest, KeyMovesBothWaysAndTheKeyFileGoesOnlyOnceKept) {
    const std::string keyFile = catalogue::keyFilePath();
    {
        auto db = catalogue::openUserCatalogue(*engine, path); // the key file, as by default
        ASSERT_TRUE(db) << db.error().text;
    }
    const std::string key = slurp(keyFile).substr(0, 64);
    ASSERT_TRUE(catalogue::keyring::moveKey(true));
    EXPECT_FALSE(fs::exists(keyFile));
    EXPECT_EQ(catalogue::keyring::read().value(), key);
    ASSERT_TRUE(catalogue::keyring::moveKey(true)); // nothing left to move
    {
        auto db = catalogue::openUserCatalogue(*engine, path, catalogue::keyring::place());
        ASSERT_TRUE(db) << db.error().text;
    }

    ASSERT_TRUE(catalogue::keyring::moveKey(false));
    EXPECT_EQ(slurp(keyFile), key + "\n");
    struct stat st {};
    ::stat(keyFile.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(catalogue::keyring::read().value());
    auto db = catalogue::openUserCatalogue(*engine, path);
    ASSERT_TRUE(db) << db.error().text;
}

TEST_F(KeyringTest, SettingsPageMovesTheKeyWhenTheChoiceChanges) {
    const std::string keyFile = catalogue::keyFilePath();
    ASSERT_TRUE(catalogue::writeKeyFile("0123456789abcdef"));
    catalogue::KeyPanel panel;
    EXPECT_EQ(panel.title(), QStringLiteral("Catalogue"));
    auto* box = panel.findChild<QCheckBox*>(QStringLiteral("CatalogueKeyring"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("Keep the catalogue key in my keyring"));

    conf::Settings s;
    panel.load(s);
    EXPECT_FALSE(box->isChecked()); // the key file by default
    box->setChecked(true);
    panel.store(s);
    EXPECT_TRUE(catalogue::keyring::chosen(s));
    EXPECT_FALSE(fs::exists(keyFile));
    EXPECT_EQ(catalogue::keyring::read().value(), "0123456789abcdef");

    box->setChecked(false);
    panel.store(s);
    EXPECT_FALSE(catalogue::keyring::chosen(s));
    EXPECT_EQ(slurp(keyFile), "0123456789abcdef\n");
    EXPECT_FALSE(catalogue::keyring::read().value());
}

// vantora-catalogue finds the key where vantora does: with the keyring chosen, in the keyring.
TEST_F(KeyringTest, TheCatalogueToolFindsTheKeyInTheKeyring) {
    if (test::prefix().empty())
        GTEST_SKIP() << "the installed tool is not there (scripts/build installs it)";
    {
        auto db = catalogue::openUserCatalogue(*engine, path, catalogue::keyring::place());
        ASSERT_TRUE(db) << db.error().text;
        ASSERT_TRUE(catalogue::keyring::read().value());
    }
    ASSERT_TRUE(settings.save(catalogue::extensionSettingsPath()));
    QProcessEnvironment env;
    env.insert("HOME", QString::fromStdString(home.dir().path()));
    auto r = test::run(test::prefix() + "/bin/vantora-catalogue", {"list"}, env, home.dir().path());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

// A move that fails keeps the key and the choice where they were, and the page says why.
TEST(KeyPanel, FailedMoveKeepsTheChoiceAndSaysWhy) {
    int moves = 0;
    catalogue::KeyPanel panel(nullptr, [&](bool) {
        ++moves;
        return Status(fail("the keyring is locked"));
    });
    auto* box = panel.findChild<QCheckBox*>(QStringLiteral("CatalogueKeyring"));
    auto* note = panel.findChild<QLabel*>(QStringLiteral("CatalogueKeyNote"));
    conf::Settings s;
    panel.load(s);
    panel.store(s); // unchanged: no move
    EXPECT_EQ(moves, 0);
    box->setChecked(true);
    panel.store(s);
    EXPECT_EQ(moves, 1);
    EXPECT_FALSE(catalogue::keyring::chosen(s));
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(note->text().contains(QStringLiteral("the keyring is locked")));
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
