// Form1's side of the life cycle: Form_Load, the settings file (CheckForRecords,
// UpdateSettings) and ShutdownProgram.
#include "app/files.h"
#include "app/form1.h"
#include "app/settings_lines.h"
#include "outside/log/log.h"
#include "outside/safefs/safefs.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <cstdio>

namespace vt {
namespace {
// Only each line's last character counts; a larger file is junk and read no further.
constexpr std::size_t kSettingsReadLimit = 1 << 20;

void complain(const QString& text) {
    std::fprintf(stderr, "vantora: %s\n", qPrintable(text));
}
} // namespace

QString Form1::settingsPath() const {
    return state_.windowsFolder + QStringLiteral("/vantora.ini");
}

void Form1::formLoad() {
    state_.daySyncDone = true;
    timer2_->setInterval(1000);
    timer2_->start();
    state_.firstPass = true;
    checkForRecords();
    // The keyboard starts on the first thing to do: "Activate", or "Manage" to add files first
    // (not on the status view's empty counters).
    auto* activate = control<QPushButton>("Command4");
    (activate->isEnabled() ? activate : control<QPushButton>("Command1"))->setFocus();
    if (checkValue("Check1") != 0) {
        show();
        setWindowState(windowState() | Qt::WindowMinimized);
        doEvents();
        activateClicked();
    }
    // The hourglass of start-up ends here.
    if (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

void Form1::checkForRecords() {
    auto* activate = control<QPushButton>("Command4");
    if (auto main = catalogue_->openRecordset("Select * from Main", dao::RecordsetType::Snapshot)) {
        activate->setEnabled(main.value()->recordCount() != 0);
        (void)main.value()->close(); // a read-only set has nothing to store
    } else {
        activate->setEnabled(false);
        complain(QString::fromStdString(main.error().text));
    }
    state_.markedLinks.clear();
    if (auto infos =
            catalogue_->openRecordset("Select * from FileInfos", dao::RecordsetType::Snapshot)) {
        auto& rs = *infos.value();
        while (!rs.eof()) {
            auto link = rs.field("MyLink");
            state_.markedLinks.push_back(link ? link.value().text() : std::string());
            if (!rs.moveNext())
                break;
        }
        (void)rs.close(); // a read-only set has nothing to store
    } else {
        complain(QString::fromStdString(infos.error().text));
    }

    const QString path = settingsPath();
    if (!QFile::exists(path)) {
        if (auto written = files::writeAtomically(path, settings::defaultFile()); !written)
            complain(QString::fromStdString(written.error().text));
    }
    doEvents();
    QByteArray content;
    // Read without waiting: a FIFO (or anything but a regular file) at the name is refused.
    if (auto read = safefs::readSmallFile(path.toStdString(), kSettingsReadLimit, "settings file");
        !read)
        complain(QString::fromStdString(read.error().text));
    else if (read.value())
        content = QByteArray::fromStdString(*read.value());
    const settings::Values v = settings::parse(content);

    setValue("Check1", v.startup);
    setValue("Check2", v.autoView);
    setValue("Check3", v.notify);
    setValue("Check5", v.cableModem);
    setValue(v.hostName ? "Option3" : "Option4", 1);
    auto* combo3 = control<QComboBox>("Combo3");
    if (v.clock == 0) {
        setValue("Option10", 1);
        combo3->setCurrentIndex(0);
    } else if (v.clock == 1 || v.clock == 2) {
        setValue("Option9", 1);
        combo3->setCurrentIndex(v.clock - 1);
    }
}

Status Form1::updateSettings() {
    settings::Values v;
    v.startup = checkValue("Check1");
    v.hostName = control<QRadioButton>("Option3")->isChecked();
    v.cableModem = checkValue("Check5");
    v.notify = checkValue("Check3");
    v.autoView = checkValue("Check2");
    v.clock = settings::clockValue(control<QRadioButton>("Option9")->isChecked(),
                                   control<QComboBox>("Combo3")->currentIndex());
    return files::writeAtomically(settingsPath(), settings::format(v));
}

void Form1::shutdownProgram() {
    if (shutdownStarted_)
        return;
    shutdownStarted_ = true;
    log::notice("vantora.shutdown");
    // No timer tick may start a cycle on a catalogue that is about to close.
    timer2_->stop();
    if (auto* timer1 = findChild<QTimer*>(QStringLiteral("Timer1")))
        timer1->stop();
    hide();
    if (auto saved = updateSettings(); !saved)
        complain(QStringLiteral("the settings were not saved: ") +
                 QString::fromStdString(saved.error().text));
    // From here on every failure is ignored: nothing may keep the program from ending.
    if (parts_.ending)
        parts_.ending();
    doEvents();
    unloadHiddenForms();
    doEvents();
    if (catalogue_)
        (void)catalogue_->close();
    const QString handOff = state_.windowsFolder + QStringLiteral("/vt.tem");
    (void)files::writeAtomically(handOff,
                                 (state_.startFolder + QStringLiteral("\r\n")).toLocal8Bit());
    doEvents();
    if (!compactorPath_.isEmpty())
        QProcess::startDetached(compactorPath_, {}, state_.startFolder);
    endProgram_();
}

} // namespace vt
