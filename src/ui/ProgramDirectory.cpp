#include "ProgramDirectory.h"

#include <QCoreApplication>
#include <QDir>

namespace {

QString& chosenDirectory() {
    static QString directory;
    return directory;
}

} // namespace

QString ProgramDirectory() {
    const QString& chosen = chosenDirectory();
    return chosen.isEmpty() ? QCoreApplication::applicationDirPath() : chosen;
}

void SetProgramDirectory(const QString& path) {
    chosenDirectory() = path;
}

QString ProgramFile(const QString& name) {
    return QDir(ProgramDirectory()).filePath(name);
}
