#pragma once
// The sounds' logging category, "tintafall.sound". A missing sound device is only logged: the
// game then plays silently.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSound)
