// The windows a screen reader is tested on (tests/app/a11y_test.py): the main window while
// active with every status value filled, the clock showing local time and GMT, and the
// "Location Changed" window. A line "files" on standard input switches the main window to the
// file manager with a file selected. After each state it prints one JSON line: for every
// value label, its caption and its text, as the screen reader must read them.
#include "app/testing.h"
#include "sync/notify/form5.h"

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

struct Value {
    const char* name;
    QString caption;
};

void report(const char* state, const std::vector<std::pair<QLabel*, QString>>& values) {
    QJsonObject out;
    for (const auto& [label, caption] : values)
        out.insert(label->objectName(), QJsonArray{caption, label->text()});
    QJsonObject line{{"state", QString::fromLatin1(state)}, {"values", out}};
    std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vt-a11y-subject"));
    vt::testing::Fixture fx;
    fx.catalogue->table("Main").push_back(
        {{"FileID", std::int64_t{1}},
         {"FileName", std::string("a.html")},
         {"WithLinks", std::int64_t{0}},
         {"FilePart", std::string("<html><a href=\"http://x.test/\">x</a></html>")},
         {"WebSite", std::string("http://www.example.test/a.html")}});
    vt::Form1& form = fx.form();
    auto label = [&](const char* name) { return form.control<QLabel>(name); };

    // Active, on line, with a check and an update behind it.
    form.control<QPushButton>("Command4")->setText(QStringLiteral("Deactivate"));
    form.showFrame("Frame5");
    const std::pair<const char*, const char*> status[] = {
        {"Label28", "Active,  Online"},
        {"Label29", "192.0.2.7"},
        {"Label36", "home.example.test"},
        {"Label30", "13 Dec 2026  /  05:01:02"},
        {"Label31", "13 Dec 2026  /  05:03:04"},
        {"Label32", "13 Dec 2026  /  05:05:06"},
        {"Label33", "4"},
        {"Label34", "2"},
    };
    for (const auto& [name, text] : status)
        label(name)->setText(QString::fromLatin1(text));
    // Greenwich a quarter of a day and a date away, so that no GMT value reads as a local one.
    form.state().gmtDate = QDate::currentDate().addDays(1).toString(Qt::ISODate);
    form.state().gmtOffset = 0.25;
    form.timer2Timer(); // local time and GMT
    form.show();

    vt::notify::Form5 form5(form);
    form5.setChange(QStringLiteral("Sunday, 13 December 2026   05:07:08"),
                    QStringLiteral("http://www.example.test/remote/list.txt"),
                    QStringLiteral("/home/user/list.txt"));
    form5.show();

    const auto caption = [&](const char* name) { return label(name)->text(); };
    std::vector<std::pair<QLabel*, QString>> values = {
        {label("Label28"), caption("Label20")},
        {label("Label29"), caption("Label21")},
        {label("Label36"), caption("Label22")},
        {label("Label30"), caption("Label23")},
        {label("Label31"), caption("Label24")},
        {label("Label32"), caption("Label25")},
        {label("Label33"), caption("Label26")},
        {label("Label34"), caption("Label27")},
        {label("Label38"), caption("Label37")},
        {label("Label39"), caption("Label37")},
        {label("Label44"), caption("Label43")},
        {label("Label45"), caption("Label43")},
        {label("Label40"), QStringLiteral("Maker's web site")},
    };
    auto* l2 = form5.findChild<QLabel*>(QStringLiteral("Label2"));
    auto* l4 = form5.findChild<QLabel*>(QStringLiteral("Label4"));
    auto* l5 = form5.findChild<QLabel*>(QStringLiteral("Label5"));
    values.push_back({l2, QStringLiteral("Changed location")});
    values.push_back({l4, QStringLiteral("Saved copy")});
    values.push_back({l5, QStringLiteral("Saved at")});
    // The clock's timer is not started: its labels keep the values reported here.
    QTimer::singleShot(200, [&] { report("status", values); });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[64];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            QCoreApplication::exit(0);
            return;
        }
        if (QByteArray(buf, static_cast<int>(n)).startsWith("files")) {
            form.control<QPushButton>("Command4")->setText(QStringLiteral("Activate"));
            form.refreshFileList();
            form.control<QComboBox>("Combo1")->setCurrentIndex(0);
            QTimer::singleShot(200, [&] {
                report("files", {{label("Label46"), caption("Label1")},
                                 {label("Label47"), caption("Label12")},
                                 {label("Label41"), caption("Label42")},
                                 {label("Label40"), QStringLiteral("Maker's web site")}});
            });
        }
    });
    return app.exec();
}
