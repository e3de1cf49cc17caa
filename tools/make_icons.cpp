// Draws the program's icon as PNG files for the desktop's icon theme, one per size, named
// OUTPUT_FOLDER/<size>x<size>/apps/guardavoz.png. Run at build time for the package.
// Usage: make_icons OUTPUT_FOLDER
#include "ProgramIcon.h"

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>

#include <cstdio>

int main(int argc, char *argv[]) {
    // No display is needed to draw into a pixmap.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "uso: make_icons CARPETA\n");
        return 2;
    }
    const QIcon icon = ProgramIcon();
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString folder =
            QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(size);
        if (!QDir().mkpath(folder))
            return 1;
        if (!icon.pixmap(size, size).save(folder + QStringLiteral("/guardavoz.png"))) {
            std::fprintf(stderr, "no se pudo escribir %s\n", qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
