#include "app/desktop/desktop.h"

#include "app/desktop/log_view.h"
#include "app/desktop/panel.h"
#include "app/desktop/tray.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace vt::desktop {

void showLog(QWidget* parent) {
    // One window at a time: a second "Log" brings the first forward with fresh lines.
    static QPointer<LogView> view;
    if (!view) {
        view = new LogView(parent);
        view->setAttribute(Qt::WA_DeleteOnClose);
    } else {
        view->reload();
    }
    view->show();
    view->raise();
    view->activateWindow();
}

CycleWatch& wire(Shell& shell, Parts& parts, std::unique_ptr<Notifier> notifier) {
    if (!notifier)
        notifier = std::make_unique<Notifier>();
    Notifier& sender = parts.keep(std::move(notifier));
    CycleWatch& watch = parts.keep(std::make_unique<CycleWatch>(sender));
    // After the cycle's own handler: a tick that arrives while a cycle runs (dropped by the
    // cycle) finds "Activate" disabled and ends nothing.
    if (auto* timer1 = shell.window()->findChild<QTimer*>(QStringLiteral("Timer1")))
        QObject::connect(timer1, &QTimer::timeout, shell.window(), [&shell, &watch] {
            auto* command4 = shell.control<QPushButton>("Command4");
            if (command4 && command4->isEnabled())
                watch.cycleEnded();
        });

    // Without a tray on the platform (offscreen, a framebuffer) none is made: Qt would only
    // complain about it.
    if (!headless() && platformHasTray(QGuiApplication::platformName()))
        parts.keep(std::make_unique<Tray>(shell));

    if (auto* file = shell.window()->findChild<QMenu*>(QStringLiteral("mnuFile"))) {
        auto* exit = shell.window()->findChild<QAction*>(QStringLiteral("mnuFileExit"));
        auto* entry = new QAction(QStringLiteral("&Log"), file);
        entry->setObjectName(QStringLiteral("mnuFileLog"));
        file->insertAction(exit, entry);
        QObject::connect(entry, &QAction::triggered, shell.window(),
                         [&shell] { showLog(shell.window()); });
    }

    parts.settingsPanels.push_back(
        [](QWidget* parent) -> SettingsPanel* { return new Panel(parent); });
    return watch;
}

} // namespace vt::desktop
