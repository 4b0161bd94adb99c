// Writes the product picture as FOLDER/SIZE/vantora.png for each size given (a build step).
#include "app/icons.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // A missing folder or missing sizes exits with 2, distinct from the 1 of a failed write.
    if (argc < 3) {
        std::fprintf(stderr, "usage: vt_render_icons FOLDER SIZE...\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        // toInt gives 0 for text that is not a number, so "abc" fails the size check with status
        // 1. Each size gets its own subfolder, e.g. FOLDER/48/vantora.png.
        const int size = QString::fromLatin1(argv[i]).toInt();
        const QString dir = folder + QStringLiteral("/%1").arg(size);
        if (size <= 0 || !QDir().mkpath(dir) ||
            !vt::icons::product(size).save(dir + QStringLiteral("/vantora.png"), "PNG")) {
            std::fprintf(stderr, "vt_render_icons: cannot write the %s pixel icon\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
