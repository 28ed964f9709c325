/*
 * Defines the category behind lcAi; its QtInfoMsg threshold keeps debug messages off by default.
 */
#include "AiLog.h"

Q_LOGGING_CATEGORY(lcAi, "tintafall.ai", QtInfoMsg)
