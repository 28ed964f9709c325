// Writes the game's sound effects into the folder given on the command line (default: the
// current one), with the resource collection that embeds them in the game.

#include "SoundSynth.h"

#include <QDir>
#include <QFile>
#include <cstdio>

namespace {

bool save(const QByteArray& bytes, const QDir& folder, const QString& name) {
    const QString path = folder.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    if (!folder.exists() && !QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "cannot make the folder %s\n", qPrintable(folder.path()));
        return 1;
    }
    bool ok = true;
    for (const TSound sound : AllSounds()) {
        ok = save(SoundWaveFile(sound), folder, SoundFileName(sound)) && ok;
    }
    ok = save(SoundResourceCollection(), folder, QStringLiteral("sounds.qrc")) && ok;
    return ok ? 0 : 1;
}
