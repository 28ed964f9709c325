#pragma once
// Where the game keeps and looks for its files.
//
// A copy run from its build folder or an unpacked archive keeps "Tintafall.ini" and the
// language packs beside the executable. An installed copy (the executable in <prefix>/bin
// with the data folder <prefix>/share/tintafall and its marker file beside it) keeps the
// settings in the user's configuration folder, e.g. ~/.config/Tintafall/Tintafall.ini. Which
// of the two it is follows from where the program sits, never from whether its folder may be
// written: root may write everywhere.
//
// Language packs are looked for beside the executable, then in the user's data folder
// (e.g. ~/.local/share/Tintafall/lang), then in the installed data folder; the first file
// of a name wins, so a user's pack replaces an installed one of the same name.
//
// Tests point the program directory at a temporary folder: everything is then looked for
// there alone.

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

// The executable's folder, unless SetProgramDirectory chose another.
QString ProgramDirectory();
// An empty path puts the executable's folder back.
void SetProgramDirectory(const QString& path);
// A file of that bare name in ProgramDirectory().
QString ProgramFile(const QString& name);

// The data folder of an installed copy whose executables sit in binFolder, or an empty
// string when binFolder is no installed layout's binary folder.
QString InstalledDataDirectory(const QString& binFolder);
// True when this program runs from an installed layout (never with a chosen directory).
bool RunsInstalled();

// The settings file: the one given by SetSettingsFile, else the per-user file of an installed
// copy (its folder is made when missing), else "Tintafall.ini" in ProgramDirectory().
QString SettingsFile();
// The command line's --settings FILE; an empty path puts the default back.
void SetSettingsFile(const QString& path);

// The solo challenge's best scores (BestScores.h): beside the settings file.
QString BestScoresFile();
// The statistics database (StatsDatabase.h): beside the settings file, or in the user's data
// folder (e.g. ~/.local/share/Tintafall) for an installed copy run without --settings.
QString StatisticsFile();

// The folder of the game recordings ("replays"): beside the settings file as well.
QString ReplaysFolder();

// The folders searched for language packs, in order.
QStringList LanguagePackFolders();

struct TPackLocation {
    std::string FileName;     // the bare name, as LanguageFile stores it
    std::string LanguageName; // from the pack's header
    QString Path;             // where it was found
};
// Every readable pack, each name once (the first found), folder by folder in search order and
// within a folder in the order the system lists it.
std::vector<TPackLocation> FindLanguagePacks();
// The pack of that bare file name that FindLanguagePacks would list, or an empty string.
QString LanguagePackPath(const QString& fileName);
