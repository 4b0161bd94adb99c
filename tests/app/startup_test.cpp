// The window's question before a catalogue sealed with the built-in password is adopted: it
// names the catalogue and where the key is, and Enter or Escape answer "No"; only "Yes" adopts.
#include "app/startup.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// Runs answer on the question box once it is open.
void whenAsked(std::function<void(QMessageBox&)> answer) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            answer(*box);
        }
    });
    poll->start(20);
}

} // namespace

class StartupTest : public QObject {
    Q_OBJECT

  private slots:
    void adoptionIsAskedWithNoAsTheDefault() {
        const QString path = QStringLiteral("/home/u/shared/VT.dat");
        const QString where =
            QStringLiteral("the key file '/home/u/.config/vantora/catalogue.key'");
        struct Case {
            const char* name;
            std::function<void(QMessageBox&)> answer;
            bool adopted;
        };
        const Case cases[] = {
            {"Enter", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }, false},
            {"Escape", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, false},
            {"No", [](QMessageBox& box) { box.button(QMessageBox::No)->click(); }, false},
            {"Yes", [](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); }, true},
        };
        for (const Case& c : cases) {
            QString shown;
            whenAsked([&](QMessageBox& box) {
                shown = box.text() + u'\n' + box.informativeText();
                QCOMPARE(box.defaultButton(), box.button(QMessageBox::No));
                c.answer(box);
            });
            QCOMPARE(vt::askToAdopt(nullptr, path, where), c.adopted);
            QVERIFY2(shown.contains(path) && shown.contains(where), qPrintable(shown));
        }
    }
};

QTEST_MAIN(StartupTest)
#include "startup_test.moc"
