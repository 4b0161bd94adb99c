// The "Servers" settings page: it shows what the file holds, writes back only its own keys, and
// every field carries its caption for keyboard and screen-reader users.
#include "sync/settings/servers_panel.h"

#include "outside/http/server_settings.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QtTest>

using namespace vt;

// Qt test class for the Servers settings page: load and store against a conf::Settings, and
// captions, accessible names and tab order of its fields.
class ServersPanelTest : public QObject {
    Q_OBJECT

  private slots:
    void showsAndStoresTheSection() {
        servers::ServersPanel panel;
        QCOMPARE(panel.title(), QString("Servers"));
        // ceilingBytes is 1048577, one byte over 1 MiB, and the spin box shows whole MiB, so it
        // reads 1. The [other] section checks that store leaves foreign keys alone.
        auto c = conf::Settings::parse("[servers]\nhttp11ForHttp=true\nstallSeconds=7\n"
                                       "ceilingBytes=1048577\nsshKeyFile=/k\n[other]\nx=1\n");
        panel.load(c);
        QVERIFY(panel.findChild<QCheckBox*>("Http11ForHttp")->isChecked());
        QCOMPARE(panel.findChild<QSpinBox*>("StallSeconds")->value(), 7);
        QCOMPARE(panel.findChild<QSpinBox*>("CeilingMiB")->value(), 1);
        QCOMPARE(panel.findChild<QLineEdit*>("SshKeyFile")->text(), QString("/k"));
        QVERIFY(!panel.findChild<QCheckBox*>("RequireTls")->isChecked());

        // Unchanged fields store what was there (a ceiling in bytes stays exact).
        conf::Settings out = c;
        // Nothing was edited, so storing must give back the exact settings. The byte-exact ceiling
        // 1048577 must not become 1 << 20.
        panel.store(out);
        QCOMPARE(servers::read(out), servers::read(c));
        QCOMPARE(out.get("other", "x"), std::string("1"));

        panel.findChild<QCheckBox*>("RequireTls")->setChecked(true);
        // A ceiling set to 3 in the MiB box is stored as 3 << 20 = 3145728 bytes.
        panel.findChild<QSpinBox*>("CeilingMiB")->setValue(3);
        panel.findChild<QCheckBox*>("SshAgent")->setChecked(true);
        // A cleared key-file field must store an empty path, not keep "/k".
        panel.findChild<QLineEdit*>("SshKeyFile")->clear();
        panel.store(out);
        const servers::Settings s = servers::read(out);
        QVERIFY(s.requireTls && s.sshAgent);
        QCOMPARE(s.ceilingBytes, std::uint64_t(3) << 20);
        QVERIFY(s.sshKeyFile.empty());
    }

    // Each text or number field needs a QLabel buddy and a non-empty accessible name, and each
    // check box needs visible text.
    void fieldsHaveCaptionsAndFollowTheLayout() {
        servers::ServersPanel panel;
        for (const char* name : {"StallSeconds", "CeilingMiB", "SshKeyFile"}) {
            auto* field = panel.findChild<QWidget*>(name);
            bool labelled = false;
            // A field counts as labelled when any label on the panel names it as buddy; one match
            // is enough.
            for (auto* label : panel.findChildren<QLabel*>())
                labelled |= label->buddy() == field;
            QVERIFY2(labelled, name);
            QVERIFY(!field->accessibleName().isEmpty());
        }
        for (const char* name : {"Http11ForHttp", "RequireTls", "SshAgent"})
            QVERIFY(!panel.findChild<QCheckBox*>(name)->text().isEmpty());
        QStringList order;
        // Walks the focus chain from the first check box and keeps named widgets that take Tab
        // focus. Children whose names start with "qt_" are skipped. The walk stops after six
        // names, so the chain only has to reach the six fields in the expected order.
        for (QWidget* w = panel.findChild<QWidget*>("Http11ForHttp"); order.size() < 6;
             w = w->nextInFocusChain())
            if (w->focusPolicy() & Qt::TabFocus && !w->objectName().isEmpty() &&
                !w->objectName().startsWith("qt_"))
                order << w->objectName();
        QCOMPARE(order, (QStringList{"Http11ForHttp", "StallSeconds", "CeilingMiB", "RequireTls",
                                     "SshKeyFile", "SshAgent"}));
    }
};

QTEST_MAIN(ServersPanelTest)
#include "panel_test.moc"
