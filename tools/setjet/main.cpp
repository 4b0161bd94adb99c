// setjet: run at installation. Starts the registration tool on the engine library, detached,
// and ends; it waits for nothing and reports nothing.
#include "catalogue/store/folders.h"
#include "tools/setjet/command.h"

#include <QCoreApplication>
#include <QLockFile>
#include <QProcess>
#include <QStringList>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs("Usage: setjet\n"
                   "Run at installation: starts regsvr32 on the catalogue engine library of the\n"
                   "system folder, detached, and ends; it waits for nothing and reports nothing.\n"
                   "  --help     show this text and end\n"
                   "  --version  show the version and end\n",
                   stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("setjet " VT_VERSION "\n", stdout);
        return 0;
    }
    QCoreApplication app(argc, argv);
    auto instance = vt::catalogue::singleInstance(QStringLiteral("setjet"));
    if (!instance)
        return 0; // another instance runs

    QCoreApplication::processEvents();
    auto command = vt::setjet::registrationCommand(vt::catalogue::systemFolder());
    QStringList arguments;
    for (std::size_t i = 1; i < command.size(); ++i)
        arguments << QString::fromStdString(command[i]);
    // Started as an argument list, never through a shell; the outcome is not checked.
    QProcess::startDetached(QString::fromStdString(command[0]), arguments);
    QCoreApplication::processEvents();
    return 0;
}
