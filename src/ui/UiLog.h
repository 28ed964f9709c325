#pragma once
// The windows' logging category, "tintafall.ui". Its debug messages are off unless enabled
// (QT_LOGGING_RULES="tintafall.ui.debug=true"); the start-up benchmark reads them.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcUi)
