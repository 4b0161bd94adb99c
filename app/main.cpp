// vantora: the desktop program. Everything happens in startUp; it reads no arguments.
#include "app/startup.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vantora"));
    return vt::startUp(app);
}
