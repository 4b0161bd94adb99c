// vantora: the desktop program, or with --headless the same program without windows (a user
// service). Everything else happens in startUp.
#include "app/desktop/rules.h"
#include "app/desktop/service.h"
#include "app/startup.h"

#include <QApplication>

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
    QApplication::setDesktopFileName(QStringLiteral("vantora"));
    return vt::startUp(app);
}
