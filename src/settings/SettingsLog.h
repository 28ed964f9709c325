#pragma once
// The settings file's logging category, "tintafall.settings": why the file could not be read
// or written (with its path), and a value that was not usable and gave way to its default.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSettings)
