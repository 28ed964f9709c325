#pragma once
// The statistics' logging category, "tintafall.stats": the database's path when it is opened,
// a game written (with the time the write took), and a database that could not be read and
// was set aside.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcStats)
