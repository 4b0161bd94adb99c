// The real browser look-up and start: the XDG default for text/html, its desktop entry's Exec=
// line, a detached process with an argument list; a second click while that browser runs
// brings it forward instead of starting another.
#include "app/testing.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

void writeFile(const QString& path, const QByteArray& text, bool executable = false) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();
    if (executable)
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QStringList lines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

class BrowserTest : public QObject {
    Q_OBJECT

  private slots:
    void xdgDefaultBrowserStartsOnceWhileItRuns() {
        QTemporaryDir dir;
        const QString base = dir.path();
        QDir().mkpath(base + QStringLiteral("/config"));
        QDir().mkpath(base + QStringLiteral("/data/applications"));
        // The stand-in browser records its arguments (one per line) and its process id.
        const QString log = base + QStringLiteral("/browser.log");
        // xdg-mime checks the entry's program with `which`: no quotes or blanks in its path.
        const QString browser = base + QStringLiteral("/browser.sh");
        writeFile(browser,
                  QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '%1'; done\n"
                                 "echo \"pid $$\" >> '%1'\nexec sleep 60\n")
                      .arg(log)
                      .toUtf8(),
                  true);
        writeFile(base + QStringLiteral("/config/mimeapps.list"),
                  "[Default Applications]\ntext/html=vtbrowser.desktop\n");
        writeFile(base + QStringLiteral("/data/applications/vtbrowser.desktop"),
                  QStringLiteral("[Desktop Entry]\nType=Application\nName=Browser\n"
                                 "Exec=%1 --new-window %u\n")
                      .arg(browser)
                      .toUtf8());
        qputenv("XDG_CONFIG_HOME", (base + QStringLiteral("/config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", (base + QStringLiteral("/data")).toLocal8Bit());
        // The system folders stay: the MIME database lives there.

        vt::Dependencies deps;
        deps.folders = {base, base + QStringLiteral("/"), base, base};
        deps.catalogue = std::make_unique<vt::testing::FakeDatabase>();
        deps.dialogs = std::make_unique<vt::testing::FakeDialogs>();
        deps.dialer = std::make_unique<vt::testing::FakeDialer>();
        deps.registry = std::make_unique<vt::browser::XdgRegistry>();
        deps.tasks = std::make_unique<vt::browser::ProcessTasks>();
        deps.wire = [](vt::Shell&, vt::Parts&) {};
        deps.endProgram = [] {};
        vt::Form1 form(std::move(deps));
        auto* web = form.control<QLabel>("Label40");

        QTest::mouseClick(web, Qt::LeftButton);
        QTRY_COMPARE(lines(log).size(), 3);
        QCOMPARE(lines(log).mid(0, 2), (QStringList{QStringLiteral("--new-window"),
                                                    QString::fromLatin1(vt::kMakerAddress)}));
        QCOMPARE(form.state().browserProgram, browser + QStringLiteral(" --new-window "));
        const double task = form.state().browserTask;
        QCOMPARE(QStringLiteral("pid %1").arg(qint64(task)), lines(log).at(2));

        // Brought forward: nothing new starts.
        QTest::mouseClick(web, Qt::LeftButton);
        QTest::qWait(300);
        QCOMPARE(lines(log).size(), 3);
        QCOMPARE(form.state().browserTask, task);

        // Once that browser has ended, the next click starts another.
        ::kill(static_cast<pid_t>(task), SIGKILL);
        QTRY_VERIFY(!vt::browser::ProcessTasks().activate(task));
        QTest::mouseClick(web, Qt::LeftButton);
        QTRY_COMPARE(lines(log).size(), 6);
        QVERIFY(form.state().browserTask != task);
        ::kill(static_cast<pid_t>(form.state().browserTask), SIGKILL);
    }
};

QTEST_MAIN(BrowserTest)
#include "browser_test.moc"
