/*
 * Defines the category; QtInfoMsg is the lowest level on by default.
 */
#include "I18nLog.h"

Q_LOGGING_CATEGORY(lcI18n, "tintafall.i18n", QtInfoMsg)
