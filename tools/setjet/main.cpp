// setjet: run at installation. Starts the registration tool on the engine library, detached,
// and ends; it waits for nothing and reports nothing.
#include "catalogue/store/folders.h"
#include "tools/setjet/command.h"

#include <QCoreApplication>
#include <QLockFile>
#include <QProcess>
#include <QStringList>

int main(int argc, char** argv) {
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
