// The publishing parts in the real main window (the app's fixture with its fakes, hidden
// controls without network): "Activate at Startup" activates through Form_Load, Timer1 runs
// the minute cycle, the dialer's events reach the cycle, and Command4 deactivates.
#include "app/testing.h"
#include "publish/cycle/rules.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

class WiringTest : public QObject {
    Q_OBJECT

  private slots:
    void activateAtStartupTimerAndDialer() {
        QVERIFY(vt::publish::setTimer1IntervalMs(1000));
        vt::testing::Fixture fx;
        fx.catalogue->table("Main").push_back({{"FileID", 1}, {"FileName", "a.html"}});
        fx.writeSettings("Startup=1\r\nHostName=0\r\nCableModem=0\r\nNotify=0\r\nAutoView=0\r\n"
                         "Clock=0\r\n");
        vt::Form1& form = fx.form();
        form.formLoad();
        auto* command4 = form.control<QPushButton>("Command4");
        auto* label28 = form.control<QLabel>("Label28");
        QCOMPARE(command4->text(), QString("Deactivate"));
        QCOMPARE(form.control<QPushButton>("Command1")->text(), QString("Minimize"));
        auto* timer1 = form.findChild<QTimer*>("Timer1");
        QVERIFY(timer1 && timer1->isActive());
        QCOMPARE(timer1->interval(), 1000);

        // Without a network the minute's detection finds the computer off line.
        QTRY_COMPARE_WITH_TIMEOUT(label28->text(), QString("Active, Offline"), 10000);

        // A dropped line (dial-up user) reaches the cycle.
        timer1->stop();
        form.control<QListWidget>("List1_0")->addItem("http://www.example.test/a.html");
        fx.dialer->raise(-1);
        QCOMPARE(label28->text(), QString("Active,  Offline"));
        QCOMPARE(form.control<QListWidget>("List1_0")->count(), 0);
        QVERIFY(form.state().lineDropped);

        QTest::mouseClick(command4, Qt::LeftButton);
        QCOMPARE(command4->text(), QString("Activate"));
        QVERIFY(vt::publish::setTimer1IntervalMs(60000));
    }
};

QTEST_MAIN(WiringTest)
#include "wiring_test.moc"
