/*
 * Works out where settings, scores, recordings, statistics and language packs live. The answers
 * rest on two process-wide strings, a chosen directory and a chosen settings file, and on the
 * executable's place when these are empty. No result is cached, so a setter takes effect at the
 * next call, and paths handed out earlier stay as they were. The scores file follows SettingsFile;
 * the recordings and statistics follow it unless DataFolder picks the per-user folder.
 */
#include "ProgramDirectory.h"

#include "BestScores.h"
#include "LanguagePack.h"
#include "SettingsStore.h"
#include "StatsDatabase.h"
#include "TextCodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSet>

// TINTAFALL_DATA_FROM_BIN (the data folder seen from the binary folder, "../share/tintafall"
// for the usual layout) and TINTAFALL_INSTALL_MARKER come from CMake's install layout.

namespace {

// A static inside a function is built at its first use, so no start-up order matters. The setter
// writes through the returned reference.
QString& chosenDirectory() {
    static QString directory;
    return directory;
}

QString& chosenSettingsFile() {
    static QString file;
    return file;
}

QString PackFolderIn(const QString& dataFolder) {
    return QDir(dataFolder).filePath(QStringLiteral("lang"));
}

} // namespace

QString BestScoresFile() {
    return QFileInfo(SettingsFile()).dir().filePath(QString::fromLatin1(TBestScores::kFileName));
}

// What the program keeps of its own (recordings, statistics): in the per-user data folder
// for an installed copy run with its usual settings, otherwise beside the settings file.
static QDir DataFolder() {
    // RunsInstalled alone is not enough: with --settings /tmp/a/x.ini an installed copy keeps its
    // recordings and statistics in /tmp/a, apart from the user's usual ones.
    if (RunsInstalled() && chosenSettingsFile().isEmpty()) {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        // Qt gives an empty string when it can determine no such location; the settings file's
        // folder then serves instead.
        if (!folder.isEmpty()) {
            QDir().mkpath(folder);
            return QDir(folder);
        }
    }
    return QFileInfo(SettingsFile()).dir();
}

// Only the parent folder may be created on the way here; "replays" itself is not.
QString ReplaysFolder() {
    return DataFolder().filePath(QStringLiteral("replays"));
}

QString StatisticsFile() {
    return DataFolder().filePath(QString::fromLatin1(TStatsDatabase::kFileName));
}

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

// With "../share/tintafall", /usr/bin becomes /usr/bin/../share/tintafall and then
// /usr/share/tintafall. The marker must be a file there; a folder of that name does not count.
QString InstalledDataDirectory(const QString& binFolder) {
    // An empty QDir path means the current directory, which would make the answer depend on where
    // the program was started.
    if (binFolder.isEmpty()) {
        return QString();
    }
    const QString data = QDir::cleanPath(
        QDir(binFolder).filePath(QStringLiteral(TINTAFALL_DATA_FROM_BIN)));
    const QFileInfo marker(QDir(data).filePath(QStringLiteral(TINTAFALL_INSTALL_MARKER)));
    return marker.isFile() ? data : QString();
}

bool RunsInstalled() {
    return chosenDirectory().isEmpty() &&
           !InstalledDataDirectory(QCoreApplication::applicationDirPath()).isEmpty();
}

QString SettingsFile() {
    if (!chosenSettingsFile().isEmpty()) {
        return chosenSettingsFile();
    }
    if (RunsInstalled()) {
        const QString folder =
            QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        // A missing folder would make the first save fail; an unusable one is reported then.
        QDir().mkpath(folder);
        return QDir(folder).filePath(QString::fromLatin1(kSettingsFileName));
    }
    return ProgramFile(QString::fromLatin1(kSettingsFileName));
}

void SetSettingsFile(const QString& path) {
    // Made absolute at once, so that a later change of the working directory does not move the
    // file. Empty stays empty because the readers take that as "none chosen".
    chosenSettingsFile() = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
}

QStringList LanguagePackFolders() {
    QStringList folders{ProgramDirectory()};
    if (!chosenDirectory().isEmpty()) {
        return folders;
    }
    const QString user = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!user.isEmpty()) {
        folders << PackFolderIn(user);
    }
    const QString installed = InstalledDataDirectory(QCoreApplication::applicationDirPath());
    if (!installed.isEmpty()) {
        folders << PackFolderIn(installed);
    }
    return folders;
}

std::vector<TPackLocation> FindLanguagePacks() {
    std::vector<TPackLocation> packs;
    // Names compare as the options dialog compares LanguageFile, ignoring case.
    QSet<QString> seen;
    TLangPack pack;
    for (const QString& folder : LanguagePackFolders()) {
        // Directory order, as the system lists it: no sorting.
        QDirIterator files(folder, {QStringLiteral("*.lang")}, QDir::Files | QDir::Hidden);
        while (files.hasNext()) {
            const QFileInfo file = files.nextFileInfo();
            const QString key = file.fileName().toCaseFolded();
            if (seen.contains(key)) {
                continue;
            }
            // The name is taken before the file is read: a file that fails to load still hides
            // later ones of the same name. "German.lang" and "german.lang" count as one.
            seen.insert(key);
            if (!pack.LoadInfo(file.absoluteFilePath())) {
                continue;
            }
            packs.push_back({ToBytes(file.fileName()), pack.LanguageName, file.absoluteFilePath()});
        }
    }
    return packs;
}

// Searches the folders anew at each call. Only bare names are compared, so a name with a folder
// part finds nothing.
QString LanguagePackPath(const QString& fileName) {
    for (const TPackLocation& pack : FindLanguagePacks()) {
        if (QString::compare(ToQString(pack.FileName), fileName, Qt::CaseInsensitive) == 0) {
            return pack.Path;
        }
    }
    return QString();
}
