#pragma once
// The language packs' logging category, "tintafall.i18n": why a pack could not be read (with
// its path, and the byte where it stopped making sense), and, as debug messages (off unless
// QT_LOGGING_RULES="tintafall.i18n.debug=true"), each text a pack lacks that stays English.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcI18n)
