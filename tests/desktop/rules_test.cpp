// The desktop's pure rules: the [desktop] settings, the tray's state and tooltip, the failure
// streak, the command line, the autostart entry (checked by desktop-file-validate too) and the
// journal's priorities.
#include "app/desktop/rules.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>
#include <syslog.h>

using namespace vt;
using namespace vt::desktop;

TEST(DesktopSettings, DefaultsKeepThePlainProgramAndValuesRoundTrip) {
    const Settings none = readSettings(conf::Settings());
    EXPECT_FALSE(none.minimizeToTray);
    EXPECT_FALSE(none.startWithSession);
    EXPECT_TRUE(none.notifyLocationChanged && none.notifyRepublished && none.notifyUploadFailures);

    std::string error;
    const auto conf = conf::Settings::parse(
        "[desktop]\nminimizeToTray=yes\nnotifyRepublished=off\nnotifyUploadFailures=maybe\n"
        "[other]\nstartWithSession=true\n",
        &error);
    ASSERT_TRUE(error.empty()) << error;
    const Settings s = readSettings(conf);
    EXPECT_TRUE(s.minimizeToTray);
    EXPECT_FALSE(s.notifyRepublished);
    EXPECT_TRUE(s.notifyUploadFailures) << "an unreadable value keeps the default";
    EXPECT_FALSE(s.startWithSession) << "another section's key is not ours";

    conf::Settings out = conf;
    Settings flipped{true, false, true, false, true};
    writeSettings(flipped, out);
    EXPECT_EQ(readSettings(out), flipped);
    EXPECT_EQ(out.get("other", "startWithSession"), "true") << "other sections stay";
}

TEST(DesktopTray, StateAndTooltip) {
    EXPECT_EQ(trayState(false, true), TrayState::Inactive);
    EXPECT_EQ(trayState(false, false), TrayState::Inactive);
    EXPECT_EQ(trayState(true, true), TrayState::Online);
    EXPECT_EQ(trayState(true, false), TrayState::Offline);

    struct Case {
        const char *status, *address, *update, *expected;
    } cases[] = {
        {"", "", "", "Vantora\nInactive"},
        {"Active,  Online", "192.0.2.10", "12/13/2026 06:00",
         "Vantora\nActive, Online\nAddress: 192.0.2.10\nLast update: 12/13/2026 06:00"},
        {"Active,  Offline", " ", "", "Vantora\nActive, Offline"},
        {"Active,  Online", "192.0.2.10", "Updating  a.html . . .",
         "Vantora\nActive, Online\nAddress: 192.0.2.10\nLast update: Updating a.html . . ."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trayTooltip(c.status, c.address, c.update).toStdString(), c.expected) << c.status;
    EXPECT_EQ(serviceStatus("Active,  Online", "192.0.2.10", "12/13/2026 06:00").toStdString(),
              "Active, Online; address 192.0.2.10; last update 12/13/2026 06:00");
    EXPECT_EQ(serviceStatus("Active,  Offline", "", "").toStdString(), "Active, Offline");
}

TEST(DesktopNotifications, UploadFailuresNotifyOnceAfterThreeCyclesInARow) {
    // Each cycle: failures, successes, whether the notification is due, the streak after it.
    struct Cycle {
        int failures, successes;
        bool due;
        int streak;
    } cycles[] = {
        {1, 0, false, 1}, {2, 0, false, 2}, {0, 0, false, 2}, // a cycle without uploads: no change
        {1, 0, true, 3},  {1, 0, false, 4}, {1, 0, false, 5}, // once, not every minute
        {1, 1, false, 6}, // a success beside a failure: still failing
        {0, 1, false, 0}, // a success ends the streak
        {1, 0, false, 1}, {1, 0, false, 2}, {1, 0, true, 3}, // and the next streak notifies again
    };
    FailureStreak streak;
    int n = 0;
    for (const Cycle& c : cycles) {
        EXPECT_EQ(streak.cycleEnded(c.failures, c.successes), c.due) << "cycle " << n;
        EXPECT_EQ(streak.length(), c.streak) << "cycle " << n;
        ++n;
    }
}

TEST(DesktopCommandLine, Options) {
    struct Case {
        QStringList args;
        bool help, version, headless;
    } cases[] = {
        {{"vantora"}, false, false, false},
        {{"vantora", "--help"}, true, false, false},
        {{"vantora", "-h"}, true, false, false},
        {{"vantora", "--version"}, false, true, false},
        {{"vantora", "--headless"}, false, false, true},
        {{"vantora", "-platform", "offscreen", "--headless"}, false, false, true},
        {{"vantora", "whatever"}, false, false, false},
        {{"--headless"}, false, false, false}, // the program's own name is not an option
    };
    for (const Case& c : cases) {
        const Options o = parseOptions(c.args);
        EXPECT_EQ(o.help, c.help) << c.args.join(' ').toStdString();
        EXPECT_EQ(o.version, c.version) << c.args.join(' ').toStdString();
        EXPECT_EQ(o.headless, c.headless) << c.args.join(' ').toStdString();
    }
    EXPECT_TRUE(helpText().contains("--headless"));
    EXPECT_TRUE(versionText("vantora").startsWith("vantora 1."));
}

TEST(DesktopAutostart, ExecArgumentQuoting) {
    struct Case {
        const char *path, *expected;
    } cases[] = {
        {"/usr/bin/vantora", "/usr/bin/vantora"},
        {"/opt/my apps/vantora", "\"/opt/my apps/vantora\""},
        {"/home/a$b/vantora", "\"/home/a\\$b/vantora\""},
        {"/x/\"q\"/v", "\"/x/\\\"q\\\"/v\""},
        {"/x/back\\slash", "\"/x/back\\\\slash\""},
        {"/x/`tick`", "\"/x/\\`tick\\`\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(execArgument(c.path).toStdString(), c.expected) << c.path;
}

TEST(DesktopAutostart, WritesAValidEntryAndRemovesIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    setenv("XDG_CONFIG_HOME", qPrintable(dir.path()), 1);
    const QString path = dir.path() + "/autostart/vantora.desktop";
    EXPECT_EQ(autostartPath(), path);
    EXPECT_FALSE(applyAutostart(true, "/opt/my apps/vantora", "/home/u/my data").has_value());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("Exec=\"/opt/my apps/vantora\"\n"));
    EXPECT_TRUE(text.contains("\nPath=/home/u/my data\n")) << "it starts where its catalogue is";
    f.close();
    QProcess validate;
    validate.start("desktop-file-validate", {path});
    if (validate.waitForStarted(5000)) {
        ASSERT_TRUE(validate.waitForFinished(20000));
        EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();
    }
    EXPECT_FALSE(applyAutostart(false, "/opt/my apps/vantora", "").has_value());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(applyAutostart(false, "/opt/my apps/vantora", "").has_value())
        << "nothing to remove is fine";
    unsetenv("XDG_CONFIG_HOME");
}

TEST(DesktopAutostart, AFolderWithALineEndIsLeftOut) {
    EXPECT_FALSE(autostartEntry("/usr/bin/vantora", "/x\nExec=evil").contains("evil"));
    EXPECT_FALSE(autostartEntry("/usr/bin/vantora", "").contains("Path="));
}

TEST(DesktopJournal, PrioritiesAndDetection) {
    EXPECT_EQ(journalPriority(log::Level::Debug), LOG_DEBUG);
    EXPECT_EQ(journalPriority(log::Level::Info), LOG_INFO);
    EXPECT_EQ(journalPriority(log::Level::Notice), LOG_NOTICE);
    EXPECT_EQ(journalPriority(log::Level::Warning), LOG_WARNING);
    EXPECT_EQ(journalPriority(log::Level::Error), LOG_ERR);
    struct Case {
        const char *stream, *invocation;
        bool expected;
    } cases[] = {
        {nullptr, nullptr, false},  {"", "", false},
        {"8:1234", nullptr, true},  // standard error is the journal's stream
        {"8:1235", nullptr, false}, // inherited from the session, standard error elsewhere
        {"9:1234", nullptr, false}, {"8:1234x", nullptr, false},
        {"8", nullptr, false},      {nullptr, "0123456789abcdef", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(underSystemd(c.stream, c.invocation, 8, 1234), c.expected)
            << (c.stream ? c.stream : "-") << " " << (c.invocation ? c.invocation : "-");
}
