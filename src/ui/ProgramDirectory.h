#pragma once
// The folder the game keeps its files in: the language packs and "Tintafall.ini" sit beside
// the executable. Tests point it at a temporary folder instead.

#include <QString>

// The executable's folder, unless SetProgramDirectory chose another.
QString ProgramDirectory();
// An empty path puts the executable's folder back.
void SetProgramDirectory(const QString& path);
// A file of that bare name in ProgramDirectory().
QString ProgramFile(const QString& name);
