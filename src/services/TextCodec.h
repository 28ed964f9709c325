#pragma once
// The one crossing between the game's byte strings and Qt's strings. Bytes are read as
// UTF-8; a string that is not valid UTF-8 is read as Latin-1, so no byte is ever lost or
// turned into a replacement character.

#include <QString>
#include <string>

QString ToQString(const std::string& bytes);
std::string ToBytes(const QString& text);
