// vantora: the desktop program. Everything happens in startUp; the one option, --data-folder
// (the menu's launcher), first moves into the user's data folder.
#include "app/data_folder.h"
#include "app/startup.h"
#include "catalogue/store/folders.h"

#include <QApplication>
#include <QStringList>
#include <cstdio>

int main(int argc, char** argv) {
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
    return vt::startUp(app);
}
