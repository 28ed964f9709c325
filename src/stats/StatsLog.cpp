/*
 * Defines the statistics' logging category, silent below info level by default.
 */
#include "StatsLog.h"

Q_LOGGING_CATEGORY(lcStats, "tintafall.stats", QtInfoMsg)
