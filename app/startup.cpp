#include "app/startup.h"

#include "app/network_settings.h"
#include "app/data_folder.h"
#include "app/termination.h"
#include "catalogue/store/folders.h"
#include "catalogue/store/keyring.h"
#include "catalogue/store/store.h"
#include "outside/dialer/dialer.h"
#include "outside/dialogs/dialogs.h"
#include "outside/log/log.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QMessageBox>
#include <QSessionManager>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace vt {
namespace {

// Shown in a message box and written to stderr; start-up then ends with status 1.
int startFailed(const QString& text) {
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    std::fprintf(stderr, "vantora: %s\n", qPrintable(text));
    // Without a screen nobody could close the box: stderr carries the text alone then.
    const QString platform = QGuiApplication::platformName();
    if (platform != QStringLiteral("offscreen") && platform != QStringLiteral("minimal"))
        QMessageBox::critical(nullptr, QStringLiteral("Vantora"), text);
    return 1;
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
    return catalogue::openUserCatalogue(*engine.value(),
                                        catalogue::cataloguePath(startFolder.toStdString()),
                                        catalogue::keyring::placeFor(settings));
}

int startUp(QApplication& app) {
    auto settings = catalogue::ensureSettingsFolder();
    if (!settings)
        return startFailed(QString::fromStdString(settings.error().text));
    // A second instance ends here, silently, before it touches anything.
    auto lock = catalogue::singleInstance(QStringLiteral("vantora"));
    if (!lock) {
        if (::access(settings.value().c_str(), R_OK | W_OK | X_OK) != 0)
            return startFailed(QStringLiteral("The settings folder %1 cannot be used: %2")
                                   .arg(QString::fromStdString(settings.value()),
                                        QString::fromLocal8Bit(std::strerror(errno))));
        return 0;
    }
    // The engine comes from a library that the data folder's registry names: a folder that
    // another user could write is refused before anything is loaded from it.
    if (auto data = catalogue::checkDataFolder(); !data)
        return startFailed(QString::fromStdString(data.error().text));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    loadExtensionSettings(catalogue::extensionSettingsPath());

    Dependencies deps;
    deps.folders = resolveFolders(QString::fromStdString(settings.value()));
    auto db = openCatalogue(deps.folders.startFolder);
    const std::string cataloguePath =
        catalogue::cataloguePath(deps.folders.startFolder.toStdString());
    // No catalogue here at all: say where the launcher keeps one.
    if (!db && ::access(cataloguePath.c_str(), F_OK) != 0 && errno == ENOENT)
        return startFailed(
            QString::fromStdString(db.error().text + "\n" + dataFolderHint(launcherDataFolder())));
    if (!db)
        return startFailed(QString::fromStdString(db.error().text));
    deps.catalogue = std::move(db.value());
    deps.dialogs = std::make_unique<hosted::QtDialogs>();
    deps.dialer = std::make_unique<hosted::NetlinkDialer>();
    deps.compactorPath = QCoreApplication::applicationDirPath() + QStringLiteral("/vtenc");
    // The program ends at once once it has shut down: a cycle that was waiting inside (a fetch,
    // an upload) must not run on against the closed catalogue, as it would when unwinding back
    // to the event loop.
    deps.endProgram = [] {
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

    form.formLoad();
    // A signal handled while the window loaded has ended the program before its loop ran.
    if (form.shutdownStarted())
        return 0;
    if (!form.isVisible())
        form.show();
    return app.exec();
}

} // namespace vt
