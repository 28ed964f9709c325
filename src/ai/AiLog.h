#pragma once
// The computer players' logging category, "tintafall.ai": what the seats decided (debug, off
// unless QT_LOGGING_RULES="tintafall.ai.debug=true") and a seat that finds no column with room
// (warning).

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcAi)
