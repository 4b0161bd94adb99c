#include "app/startup.h"

#include "app/network_settings.h"
#include "app/data_folder.h"
#include "app/desktop/notifications.h"
#include "app/desktop/rules.h"
#include "app/desktop/service.h"
#include "app/termination.h"
#include "catalogue/store/folders.h"
#include "catalogue/store/keyring.h"
#include "catalogue/store/store.h"
#include "outside/conf/conf.h"
#include "outside/dialer/dialer.h"
#include "outside/dialogs/dialogs.h"
#include "outside/log/log.h"
#include "sync/monitor/monitor.h"
#include "sync/monitor/part_file.h"
#include "outside/safefs/safefs.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLockFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSessionManager>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace vt {
namespace {

// Whether someone can answer a box: not without a screen (the offscreen or minimal platform)
// and not headless.
bool canAsk() {
    const QString platform = QGuiApplication::platformName();
    return !desktop::headless() && platform != QStringLiteral("offscreen") &&
           platform != QStringLiteral("minimal");
}

// The user answered "No" to adopting the catalogue: the refusal needs no second box.
bool adoptionDeclined = false;

// Shown in a message box and written to stderr; start-up then ends with status 1.
int startFailed(const QString& text) {
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    std::fprintf(stderr, "vantora: %s\n", qPrintable(text));
    log::error("vantora.start_failed", {{"reason", text.toStdString()}});
    // Without a screen nobody could close the box: stderr carries the text alone then.
    if (canAsk() && !adoptionDeclined)
        QMessageBox::critical(nullptr, QStringLiteral("Vantora"), text);
    return 1;
}

// Qt's own messages (what a platform cannot do, say) go to the log: standard error stays the
// program's own. A fatal one is still printed, as Qt ends the program after it.
void qtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "vantora: %s\n", qPrintable(text));
        return;
    }
    log::write(
        desktop::qtMessageLevel(type), "qt.message",
        {{"category", context.category ? context.category : ""}, {"text", text.toStdString()}});
}

// Removes what interrupted whole-file writes of the program left (a new file beside its name,
// never renamed over it): the settings, the extension settings, the hand-off file and the
// catalogue key in the settings folder, the address file in the start folder. Only one vantora
// runs at a time, so none of them is being written now.
void removeWriteLeftovers(const std::string& settings, const std::string& start) {
    for (const char* name : {"vantora.ini", "vantora.conf", "vt.tem", "catalogue.key"})
        safefs::removeTempCopies(settings, std::string(".") + name + ".");
    safefs::removeTempCopies(start, ".Vantoraip.txt.");
}

// The log file, the journal under systemd, the extension settings; then the start is logged.
void startLog() {
    std::string error;
    if (!log::open({log::defaultPath()}, &error))
        std::fprintf(stderr, "vantora: %s\n", error.c_str());
    qInstallMessageHandler(qtMessage);
    desktop::installJournal();
    loadExtensionSettings(catalogue::extensionSettingsPath());
    log::notice("vantora.started",
                {{"version", desktop::versionText(QString()).trimmed().toStdString()},
                 {"mode", desktop::headless() ? "headless" : "window"},
                 {"folder", QDir::currentPath().toStdString()}});
    // The autostart entry follows the program's place (a new installation) while it is wanted.
    if (!desktop::headless() && desktop::readSettings(conf::current()).startWithSession)
        if (auto failed = desktop::applyAutostart(true, QCoreApplication::applicationFilePath(),
                                                  QDir::currentPath()))
            log::warning("desktop.autostart_failed", {{"reason", failed->toStdString()}});
}

// Without windows the program activates at once; with nothing to publish it waits for SIGTERM.
void startHeadless(Form1& form) {
    if (form.isActive()) {
        desktop::notifyStatus(QStringLiteral("active"));
        return;
    }
    if (!form.control<QPushButton>("Command4")->isEnabled()) {
        log::warning("headless.nothing_to_do", {{"reason", "the catalogue has no files"}});
        desktop::notifyStatus(QStringLiteral("inactive: the catalogue has no files"));
        return;
    }
    form.activateClicked();
    desktop::notifyStatus(QStringLiteral("active"));
}

// What the status panel shows, as the service's status line whenever it changes.
void followStatus(Form1& form) {
    auto* timer = new QTimer(&form);
    timer->setInterval(2000);
    QObject::connect(timer, &QTimer::timeout, &form, [&form, last = QString()]() mutable {
        const QString now = desktop::serviceStatus(form.control<QLabel>("Label28")->text(),
                                                   form.control<QLabel>("Label29")->text(),
                                                   form.control<QLabel>("Label32")->text());
        if (now != last && form.isActive())
            desktop::notifyStatus(last = now);
    });
    timer->start();
}

} // namespace

Folders resolveFolders(const QString& windowsFolder) {
    Folders f;
    f.windowsFolder = windowsFolder;
    f.tempFolder = QDir::tempPath() + u'/';
    f.startFolder = QDir::currentPath();
    f.systemFolder = QString::fromStdString(catalogue::systemFolder());
    return f;
}

bool askToAdopt(QWidget* parent, const QString& path, const QString& where) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Vantora"),
                    QStringLiteral("The catalogue %1 opens only with the built-in password, not "
                                   "with your catalogue key (%2).")
                        .arg(path, where),
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setInformativeText(
        QStringLiteral("A catalogue of yours opens with your key. Someone who can write to its "
                       "folder may have put this one there, and vantora would then upload and "
                       "download as it says.\n\nAdopt it and seal it with your key? Answer Yes "
                       "only if it is yours (the shipped empty catalogue, or one from before "
                       "your key)."));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    const bool yes = box.exec() == QMessageBox::Yes;
    QApplication::restoreOverrideCursor();
    return yes;
}

Result<std::unique_ptr<dao::Database>> openCatalogue(const QString& startFolder) {
    auto engine = catalogue::createEngine();
    if (!engine)
        return engine.error();
    // The keyring is asked only when the user chose it; a key file left from before the choice
    // moves into it now (on failure it stays and keeps working).
    const conf::Settings settings = conf::Settings::load(catalogue::extensionSettingsPath());
    if (catalogue::keyring::chosen(settings))
        if (Status moved = catalogue::keyring::moveKey(true); !moved)
            log::warning("catalogue.key.move", {{"reason", moved.error().text}});
    // The user's own key (made on the first open of a catalogue that still has the built-in one).
    catalogue::OpenChoices choices;
    choices.adopt = [](const std::string& path, const std::string& where) {
        if (!canAsk())
            return false; // nobody to ask: vantora-catalogue adopt does it on purpose
        const bool yes =
            askToAdopt(nullptr, QString::fromStdString(path), QString::fromStdString(where));
        adoptionDeclined = !yes;
        return yes;
    };
    choices.keyCreated = [startFolder](const std::string& where) {
        desktop::Notifier notifier;
        desktop::notifyKeyCreated(
            notifier, QString::fromStdString(where),
            QString::fromStdString(catalogue::cataloguePath(startFolder.toStdString())));
    };
    return catalogue::openUserCatalogue(*engine.value(),
                                        catalogue::cataloguePath(startFolder.toStdString()),
                                        catalogue::keyring::placeFor(settings), choices);
}

int startUp(QApplication& app) {
    auto settings = catalogue::ensureSettingsFolder();
    if (!settings)
        return startFailed(QString::fromStdString(settings.error().text));
    // A second instance ends here, silently, before it touches anything.
    auto lock = catalogue::takeSingleInstance(QStringLiteral("vantora"));
    if (!lock)
        return startFailed(QString::fromStdString(lock.error().text));
    if (!lock.value()) {
        if (::access(settings.value().c_str(), R_OK | W_OK | X_OK) != 0)
            return startFailed(QStringLiteral("The settings folder %1 cannot be used: %2")
                                   .arg(QString::fromStdString(settings.value()),
                                        QString::fromLocal8Bit(std::strerror(errno))));
        return 0;
    }
    // From here on an ending signal waits for the window and then runs its shutdown, however
    // long the catalogue takes to open.
    catchTerminationSignals();
    // The engine comes from a library that the data folder's registry names: a folder that
    // another user could write is refused before anything is loaded from it.
    if (auto data = catalogue::checkDataFolder(); !data)
        return startFailed(QString::fromStdString(data.error().text));
    Dependencies deps;
    deps.folders = resolveFolders(QString::fromStdString(settings.value()));
    const std::string cataloguePath =
        catalogue::cataloguePath(deps.folders.startFolder.toStdString());
    // The catalogue says where the user's files go: one that someone else could put in place
    // is refused.
    if (auto start = catalogue::checkCatalogueFolder(cataloguePath); !start)
        return startFailed(QString::fromStdString(start.error().text));
    removeWriteLeftovers(settings.value(), deps.folders.startFolder.toStdString());
    QApplication::setOverrideCursor(Qt::WaitCursor);
    startLog();

    auto db = openCatalogue(deps.folders.startFolder);
    // No catalogue here at all: say where the launcher keeps one.
    if (!db && ::access(cataloguePath.c_str(), F_OK) != 0 && errno == ENOENT)
        return startFailed(
            QString::fromStdString(db.error().text + "\n" + dataFolderHint(launcherDataFolder())));
    if (!db)
        return startFailed(QString::fromStdString(db.error().text));
    deps.catalogue = std::move(db.value());
    // Downloads a killed run left half-way beside their locations go before any new one starts.
    sync::removeLeftoverDownloads(*deps.catalogue);
    if (desktop::headless())
        deps.dialogs = std::make_unique<desktop::LoggedDialogs>();
    else
        deps.dialogs = std::make_unique<hosted::QtDialogs>();
    deps.dialer = std::make_unique<hosted::NetlinkDialer>();
    deps.compactorPath = QCoreApplication::applicationDirPath() + QStringLiteral("/vtenc");
    // The program ends at once once it has shut down: a cycle that was waiting inside (a fetch,
    // an upload) must not run on against the closed catalogue, as it would when unwinding back
    // to the event loop.
    deps.endProgram = [] {
        // A download still under way when the program ends leaves no part file behind.
        sync::removeUnfinishedParts();
        log::notice("vantora.stopped");
        desktop::notifyStopping();
        std::fflush(nullptr);
        std::_Exit(0);
    };

    Form1 form(std::move(deps));
    // Every way out runs the one shutdown: the window's own ways, the signals that end a
    // program, and the desktop session ending.
    onTerminationSignal(&form, [&form] { form.shutdownProgram(); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &form,
                     [&form](QSessionManager&) { form.shutdownProgram(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &form,
                     [&form] { form.shutdownProgram(); });
    app.setQuitOnLastWindowClosed(false);

    // Ready once the catalogue is open; a user service's watchdog is fed from here on (the
    // cycle lets the loop run while it waits).
    desktop::notifyReady(QStringLiteral("catalogue open"));
    desktop::startWatchdog(&form);
    form.formLoad();
    // A signal handled while the window loaded has ended the program before its loop ran.
    if (form.shutdownStarted())
        return 0;
    if (desktop::headless()) {
        startHeadless(form);
        if (form.shutdownStarted())
            return 0;
        followStatus(form);
    } else if (!form.isVisible()) {
        form.show();
    }
    return app.exec();
}

} // namespace vt
