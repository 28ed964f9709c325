// Writes the artwork into the folder given on the command line (default: the current one):
// the image strips and window icons, and the desktop icons in an icon theme's folders
// (hicolor/NxN/apps and hicolor/scalable/apps, named after the desktop entry).

#include "ArtGenerator.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <cstdio>

namespace {

// Writes one image and reports it: the path and pixel size go to stdout, a failure to stderr with
// false returned, so the caller can carry on and still remember it.
bool save(const QImage& image, const QDir& folder, const QString& name) {
    const QString path = folder.filePath(name);
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s %dx%d\n", qPrintable(path), image.width(), image.height());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // argv holds bytes in the system's local encoding, hence fromLocal8Bit. The folder must
    // already exist; only the hicolor folders below it are created.
    const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    if (!folder.exists()) {
        std::fprintf(stderr, "no such folder: %s\n", qPrintable(folder.path()));
        return 1;
    }
    bool ok = true;
    for (const double scale : kArtScales) {
        const QImage tiles = makeTiles(scale);
        // save stands left of && so that it runs even after an earlier failure; with ok first, one
        // bad file would skip the rest.
        ok = save(tiles, folder, ArtFileName("Tiles", scale)) && ok;
        ok = save(makeTiles(scale, true), folder, ArtFileName("Symbols", scale)) && ok;
        ok = save(makeDigits(scale), folder, ArtFileName("Digits", scale)) && ok;
        // The dissolve strip is made from the plain tiles of the same scale, so its cells match
        // their size.
        ok = save(makeDissolve(tiles, scale), folder, ArtFileName("Dissolve", scale)) && ok;
    }
    for (const int size : {16, 32, 48}) {
        ok = save(makeIcon(size), folder, QStringLiteral("icon%1.png").arg(size)) && ok;
    }
    const QString name = QStringLiteral(TINTAFALL_APP_ID);
    for (const int size : kDesktopIconSizes) {
        // arg fills both %1 marks: 48 gives hicolor/48x48/apps.
        const QString theme = QStringLiteral("hicolor/%1x%1/apps").arg(size);
        ok = folder.mkpath(theme) && save(makeIcon(size), folder, theme + "/" + name + ".png") && ok;
    }
    const QString scalable = QStringLiteral("hicolor/scalable/apps/") + name + ".svg";
    QFile svg(folder.filePath(scalable));
    // The order matters: open creates the file but not its folders, so mkpath runs first, and
    // write needs the open file.
    if (!folder.mkpath(QStringLiteral("hicolor/scalable/apps")) || !svg.open(QIODevice::WriteOnly) ||
        svg.write(makeIconSvg()) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(svg.fileName()));
        ok = false;
    } else {
        std::printf("%s\n", qPrintable(svg.fileName()));
    }
    return ok ? 0 : 1;
}
