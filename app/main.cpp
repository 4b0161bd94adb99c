// vantora: the desktop program, or with --headless the same program without windows (a user
// service); --data-folder (the menu's launcher and the user service) first moves into the
// user's data folder. Everything else happens in startUp.
#include "app/data_folder.h"
#include "app/desktop/rules.h"
#include "app/desktop/service.h"
#include "app/startup.h"
#include "catalogue/store/folders.h"

#include <QApplication>
#include <QStringList>
#include <cstdio>

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const vt::desktop::Options options = vt::desktop::parseOptions(arguments);
    if (options.help) {
        std::fputs(qPrintable(vt::desktop::helpText()), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(qPrintable(vt::desktop::versionText(QStringLiteral("vantora"))), stdout);
        return 0;
    }
    if (options.headless) {
        // No display is needed or used: the windows exist on the offscreen platform only.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        vt::desktop::setHeadless(true);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vantora"));
    if (app.arguments().contains(QLatin1String(vt::kDataFolderOption))) {
        const std::string shipped =
            vt::catalogue::shippedDataFolder() + "/" + vt::catalogue::catalogueFileName();
        if (auto st = vt::enterDataFolder(vt::launcherDataFolder(), shipped); !st) {
            std::fprintf(stderr, "vantora: %s\n", st.error().text.c_str());
            return 1;
        }
    }
    QApplication::setDesktopFileName(QStringLiteral("vantora"));
    return vt::startUp(app);
}
