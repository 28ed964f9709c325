/*
 * Defines the sounds' log category, with debug lines off by default.
 */
#include "SoundLog.h"

Q_LOGGING_CATEGORY(lcSound, "tintafall.sound", QtInfoMsg)
