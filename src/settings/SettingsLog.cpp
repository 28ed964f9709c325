/*
 * Defines the category once; its debug messages start switched off.
 */
#include "SettingsLog.h"

Q_LOGGING_CATEGORY(lcSettings, "tintafall.settings", QtInfoMsg)
