/*
 * Reads vantora's own options before Qt sees the command line. --help and --version are answered
 * on standard output and the program exits with 0 before any application object exists. --headless
 * selects the offscreen platform and sets the headless flag. The QApplication is then built; when
 * the data-folder option is present, the launcher's data folder is entered with the shipped
 * catalogue. Then control passes to startUp. QT_QPA_PLATFORM has to be set before QApplication is
 * constructed, since the platform plugin is chosen there.
 */
#include "app/entry.h"

#include "app/data_folder.h"
#include "app/desktop/rules.h"
#include "app/desktop/service.h"
#include "app/startup.h"
#include "catalogue/store/folders.h"

#include <QApplication>
#include <QStringList>

#include <cstdio>

namespace vt {

int runProgram(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const desktop::Options options = desktop::parseOptions(arguments);
    if (options.help) {
        std::fputs(qPrintable(desktop::helpText()), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(qPrintable(desktop::versionText(QStringLiteral("vantora"))), stdout);
        return 0;
    }
    if (options.headless) {
        // No display is needed or used: the windows exist on the offscreen platform only.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        desktop::setHeadless(true);
    }
    // Qt receives the unchanged argc and argv, so its own options such as -platform still apply.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vantora"));
    if (app.arguments().contains(QLatin1String(kDataFolderOption))) {
        const std::string shipped =
            catalogue::shippedDataFolder() + "/" + catalogue::catalogueFileName();
        // A data folder that cannot be entered ends the program with status 1 and the error on
        // standard error, before any window is made.
        if (auto st = enterDataFolder(launcherDataFolder(), shipped); !st) {
            std::fprintf(stderr, "vantora: %s\n", st.error().text.c_str());
            return 1;
        }
    }
    // The desktop file name ties the running windows to a desktop entry named vantora.
    QApplication::setDesktopFileName(QStringLiteral("vantora"));
    return startUp(app);
}

} // namespace vt
