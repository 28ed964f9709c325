/*
 * Defines the logging category that the header declares, passing info messages and above by
 * default.
 */
#include "UiLog.h"

Q_LOGGING_CATEGORY(lcUi, "tintafall.ui", QtInfoMsg)
