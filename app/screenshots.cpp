// Renders the main window in each of its states, and every other window the parts create, into
// PNG files (for the README). Runs on the offscreen platform over the test fixture's fakes, so
// it needs no catalogue, network or display.
//
//     vt_screenshots OUTPUT_FOLDER
#include "app/network_settings.h"
#include "app/testing.h"
#include "sync/notify/form5.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>

#include <cstdio>

namespace {

QString outDir;
int saved = 0;

void save(QWidget* w, const char* name) {
    QApplication::processEvents();
    const QString path = QDir(outDir).filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
    if (w->grab().save(path)) {
        std::printf("%s\n", qPrintable(path));
        ++saved;
    }
}

void set(vt::Form1& f, const char* label, const char* text) {
    f.control<QLabel>(label)->setText(QString::fromLatin1(text));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: vt_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outDir);

    vt::testing::Fixture fx;
    fx.catalogue->table("Main").push_back(
        {{"FileID", 1},
         {"FileName", "index.html"},
         {"WithLinks", 0},
         {"WebSite", "http://pages.example.net/index.html"},
         {"FTPsite", "ftp.example.net"},
         {"FilePart", "<html><body><a href=\"http://192.0.2.10:8080/cam.html\">My camera</a> "
                      "<a href=\"http://www.example.org/\">Example</a> "
                      "<a href=\"ftp://192.0.2.10:21/pub/\">Files</a>"
                      "</body></html>"}});
    vt::Form1& form = fx.form();
    form.formLoad();
    form.resize(form.sizeHint());
    form.show();
    form.timer2Timer();
    save(&form, "main-window");

    // Active and on line, with a finished cycle.
    form.control<QPushButton>("Command4")->setText(QStringLiteral("Deactivate"));
    form.control<QPushButton>("Command1")->setText(QStringLiteral("Minimize"));
    form.state().isOnline = true;
    form.state().currentIP = QStringLiteral("192.0.2.10");
    form.state().gmtDate = QDate::currentDate().toString(Qt::ISODate);
    form.updateTitle();
    set(form, "Label28", "Active,  Online");
    set(form, "Label29", "192.0.2.10");
    set(form, "Label36", "host10.dsl.example.net");
    set(form, "Label30", "06 Dec 2026  /  09:12:40");
    set(form, "Label31", "06 Dec 2026  /  10:02:11");
    set(form, "Label32", "06 Dec 2026  /  09:13:05");
    set(form, "Label33", "2");
    set(form, "Label34", "1");
    auto* list0 = form.control<QListWidget>("List1_0");
    list0->addItems({QStringLiteral("http://pages.example.net/index.html"),
                     QStringLiteral("http://pages.example.net/photos.html")});
    form.control<QListWidget>("List1_1")->addItem(
        QStringLiteral("http://pages.example.net/index.html"));
    form.timer2Timer();
    save(&form, "main-window-active");

    form.control<QToolButton>("Image4")->click();
    save(&form, "files-checked-list");
    form.control<QToolButton>("Image3")->click();

    form.control<QToolButton>("Image2")->click();
    save(&form, "clock-settings");
    form.control<QPushButton>("Command6")->click();

    // The frames that the parts place where the status view stands, with the page selected.
    form.refreshFileList();
    if (auto* combo = form.findChild<QComboBox*>(QStringLiteral("Combo1"));
        combo && combo->count()) {
        combo->setCurrentIndex(0);
        emit combo->activated(0);
    }
    for (const char* frame : {"Frame9", "Frame2", "Frame4"}) {
        if (!form.findChild<QWidget*>(QString::fromLatin1(frame)))
            continue;
        form.showFrame(frame);
        save(&form, frame);
    }
    // The Add File dialog opens from the file manager.
    if (auto* add = form.findChild<QPushButton*>(QStringLiteral("Command12"))) {
        form.showFrame("Frame9");
        add->setEnabled(true);
        add->click();
    }
    form.showFrame("Frame5");

    // The notification window after a remote file changed.
    vt::notify::Form5 form5(form);
    form5.setChange(QStringLiteral("Sunday, 06 December 2026   10:02:11"),
                    QStringLiteral("http://pages.example.net/news.txt"),
                    QStringLiteral("/home/you/Downloads/news.txt"));
    form5.show();
    save(&form5, "Form5");
    form5.hide();

    // The extension settings window (File > "Network Settings…"), one picture per page; it
    // saves nothing unless "OK" is pressed.
    {
        vt::NetworkSettings settings(&form, form.parts(), std::string());
        settings.show();
        settings.resize(settings.sizeHint().expandedTo(settings.size()));
        for (int i = 0; i < settings.tabs()->count(); ++i) {
            settings.tabs()->setCurrentIndex(i);
            const QString name =
                QStringLiteral("network-settings-") + settings.tabs()->tabText(i).toLower();
            save(&settings, qPrintable(name));
        }
    }

    // Every other window the parts made (the Add File dialog, the notification window).
    for (QWidget* w : QApplication::topLevelWidgets()) {
        const QString name = w->objectName();
        if (w == &form || w == &form5 || !name.startsWith(QStringLiteral("Form")) ||
            name == QStringLiteral("Form2") || name == QStringLiteral("Form6"))
            continue;
        w->show();
        w->resize(w->sizeHint().expandedTo(w->size()));
        save(w, qPrintable(name));
        w->hide();
    }
    return saved > 0 ? 0 : 1;
}
