// The status values a cycle writes file by file reach the window at a bounded rate: reads see
// what was written, the window shows the last values when the cycle ends (or 50 ms later while
// it waits), and a value other code changes meanwhile wins over what was waiting.
#include "fake_shell.h"
#include "publish/cycle/panel.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace vt;

namespace {

// Lets events run for the given time.
void runEvents(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

QLabel* label(fake::Shell& shell, const char* name) {
    return shell.control<QLabel>(name);
}

} // namespace

class PanelTest : public QObject {
    Q_OBJECT

  private slots:
    void valuesWrittenInABatchAreReadAndShownAtItsEnd() {
        fake::Shell shell;
        {
            panel::Batch batch(shell);
            panel::setText(shell, "Label33", QString());
            panel::clearList(shell, 0);
            for (int i = 0; i < 500; ++i) {
                panel::setText(shell, "Label31", QStringLiteral("Checking  p%1 . . .").arg(i));
                panel::bumpCounter(shell, "Label33");
                panel::addToList(shell, 0, QStringLiteral("http://example.test/p%1").arg(i));
            }
            QCOMPARE(panel::text(shell, "Label31"), QString("Checking  p499 . . ."));
            QCOMPARE(panel::text(shell, "Label33"), QString("500"));
        }
        QCOMPARE(shell.label("Label31"), QString("Checking  p499 . . ."));
        QCOMPARE(shell.label("Label33"), QString("500"));
        const QStringList items = shell.items(0);
        QCOMPARE(items.size(), 500);
        QCOMPARE(items.first(), QString("http://example.test/p0"));
        QCOMPARE(items.last(), QString("http://example.test/p499"));
        // Outside a batch every write shows at once.
        panel::setText(shell, "Label31", "after");
        QCOMPARE(shell.label("Label31"), QString("after"));
    }

    void aWaitingValueShowsWithin50msWhileEventsRun() {
        fake::Shell shell;
        panel::Batch batch(shell);
        panel::setText(shell, "Label32", "first"); // long after any showing: at once
        QCOMPARE(shell.label("Label32"), QString("first"));
        panel::setText(shell, "Label32", "second"); // waits
        panel::addToList(shell, 1, "a");
        runEvents(120);
        QCOMPARE(shell.label("Label32"), QString("second"));
        QCOMPARE(shell.items(1), QStringList{"a"});
    }

    void otherCodeChangingAValueWinsOverWhatWaits() {
        fake::Shell shell;
        {
            panel::Batch batch(shell);
            panel::setText(shell, "Label34", "1");
            panel::addToList(shell, 1, "a");
            panel::showNow(shell);
            QCOMPARE(shell.label("Label34"), QString("1"));
            QCOMPARE(shell.items(1), QStringList{"a"});
            panel::setText(shell, "Label34", "2");
            panel::addToList(shell, 1, "b");
            // As the off-line detection does: straight on the controls.
            label(shell, "Label34")->setText(QString());
            panel::list(shell, 1)->clear();
            QCOMPARE(panel::text(shell, "Label34"), QString());
            panel::bumpCounter(shell, "Label34");
            panel::addToList(shell, 1, "c");
        }
        QCOMPARE(shell.label("Label34"), QString("1"));
        QCOMPARE(shell.items(1), QStringList{"c"});
    }
};

QTEST_MAIN(PanelTest)
#include "panel_test.moc"
