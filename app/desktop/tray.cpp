/*
 * Builds the tray icon and its context menu around the Shell's main window and keeps them in step
 * by reading the window once a second. The menu reuses the window's own controls: Activate and
 * Close click Command4 and Command2, so the window's handlers run and a disabled button stays
 * inert, while Synchronize calls Shell::syncClock. The icon picture is rebuilt only when the
 * TrayState changes. The tooltip and the Activate caption are reset on every tick from labels
 * Label28, Label29 and Label32 and the window's namesStatus property. An event filter on the
 * window hides it after minimising when the setting allows it and a tray exists.
 */
#include "app/desktop/tray.h"

#include "app/icons.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

namespace vt::desktop {
namespace {

// The product picture with a corner dot: none when inactive (and greyed), green on line,
// amber off line.
QIcon stateIcon(TrayState state) {
    QIcon icon;
    // One pixmap per common tray size, so the QIcon can hand the tray the size nearest to what it
    // draws.
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pm = icons::product(size);
        if (state == TrayState::Inactive) {
            // Converted to ARGB32 so each scan line can be read as QRgb values; the grey keeps
            // each pixel's alpha, so transparent edges stay transparent.
            QImage grey = pm.toImage().convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < grey.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(grey.scanLine(y));
                for (int x = 0; x < grey.width(); ++x) {
                    const int g = qGray(line[x]);
                    line[x] = qRgba(g, g, g, qAlpha(line[x]));
                }
            }
            pm = QPixmap::fromImage(grey);
        } else {
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            // The white outline grows with the picture: 1 px at 16, 4 px at 64.
            p.setPen(QPen(Qt::white, size / 16.0));
            p.setBrush(state == TrayState::Online ? QColor(0x2e, 0xa0, 0x43)
                                                  : QColor(0xe0, 0x8a, 0x00));
            // Dot diameter is 42 % of the side, set in the bottom-right corner: at 32 px, d ≈ 13.4
            // and its square starts at about 18.1.
            const double d = size * 0.42;
            p.drawEllipse(QRectF(size - d - 0.5, size - d - 0.5, d, d));
        }
        icon.addPixmap(pm);
    }
    return icon;
}

// An empty string for a missing label, so trayTooltip simply has nothing to say for that line.
QString labelText(Shell& shell, const char* name) {
    auto* l = shell.control<QLabel>(name);
    return l ? l->text() : QString();
}

void clickButton(Shell& shell, const char* name) {
    // The button's own click: the same handler, and nothing when it is disabled.
    if (auto* b = shell.control<QPushButton>(name); b && b->isEnabled())
        b->click();
}

} // namespace

Tray::Tray(Shell& shell) : shell_(shell) {
    icon_ = new QSystemTrayIcon(this);
    // The menu's parent is the window rather than the Tray, which is why the destructor deletes it
    // itself.
    menu_ = new QMenu(shell.window());
    menu_->setObjectName(QStringLiteral("trayMenu"));
    // Each action carries an objectName so action() can find it; the Tray is the connection's
    // context, so the handlers disconnect when it is destroyed.
    auto add = [this](const char* name, const QString& text, auto handler) {
        QAction* a = menu_->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    add("trayShow", QStringLiteral("&Show Vantora"), [this] { showWindow(); });
    add("trayActivate", QStringLiteral("&Activate"), [this] { clickButton(shell_, "Command4"); });
    add("traySync", QStringLiteral("S&ynchronize Now"), [this] { shell_.syncClock(); });
    menu_->addSeparator();
    add("trayClose", QStringLiteral("&Close"), [this] { clickButton(shell_, "Command2"); });
    icon_->setContextMenu(menu_);
    connect(icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
                // Single and double clicks show the window; the context click is left to the menu.
                if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick)
                    showWindow();
            });
    // Lets eventFilter see the window's minimising.
    shell.window()->installEventFilter(this);
    // The window's labels change in many places; reading them every second is cheap and keeps
    // the cycle's code untouched.
    refresh_ = new QTimer(this);
    refresh_->setInterval(1000);
    connect(refresh_, &QTimer::timeout, this, [this] { refresh(); });
    refresh_->start();
    state_ = TrayState::Offline; // differs from the first reading, so refresh() sets the icon
    refresh();
    icon_->show();
}

Tray::~Tray() {
    // The window is not the Tray's, so the filter is taken off explicitly.
    shell_.window()->removeEventFilter(this);
    delete menu_;
}

QAction* Tray::action(const char* name) const {
    // Looked up among the menu's children by name; null for an unknown name.
    return menu_->findChild<QAction*>(QString::fromLatin1(name));
}

void Tray::refresh() {
    const bool active = shell_.isActive();
    const TrayState now = trayState(active, shell_.state().isOnline);
    // Rebuilding six pixmaps is the costly part, so it only happens on a change or when no icon is
    // set yet.
    if (now != state_ || icon_->icon().isNull()) {
        state_ = now;
        icon_->setIcon(stateIcon(now));
    }
    icon_->setToolTip(trayTooltip(labelText(shell_, "Label28"), labelText(shell_, "Label29"),
                                  labelText(shell_, "Label32"),
                                  shell_.window()->property("namesStatus").toString()));
    QAction* activate = action("trayActivate");
    // The caption tracks the window: Deactivate while active, Activate otherwise.
    activate->setText(active ? QStringLiteral("&Deactivate") : QStringLiteral("&Activate"));
    auto* command4 = shell_.control<QPushButton>("Command4");
    // Disabled whenever the window's Command4 is disabled or missing, so the menu cannot start
    // what the window forbids.
    activate->setEnabled(command4 && command4->isEnabled());
}

void Tray::showWindow() {
    QWidget* w = shell_.window();
    // showNormal also brings back a window hidden to the tray or minimised; raise and
    // activateWindow put it in front and give it focus.
    w->showNormal();
    w->raise();
    w->activateWindow();
}

bool Tray::eventFilter(QObject* watched, QEvent* event) {
    // The setting is read on every state change, so a change made while running applies at once;
    // the tray check keeps the window from hiding with no icon to bring it back.
    if (watched == shell_.window() && event->type() == QEvent::WindowStateChange &&
        shell_.window()->isMinimized() && readSettings(conf::current()).minimizeToTray &&
        QSystemTrayIcon::isSystemTrayAvailable()) {
        // Hidden after the state change is done, so the window comes back normal.
        QTimer::singleShot(0, shell_.window(), [w = shell_.window()] { w->hide(); });
    }
    // The event always goes on, so the window still handles its own state change.
    return QObject::eventFilter(watched, event);
}

} // namespace vt::desktop
