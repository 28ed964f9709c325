#pragma once
// Sounds print by their file's name in failed expectations.

#include "SoundSynth.h"

#include <ostream>

inline void PrintTo(TSound sound, std::ostream* out) {
    *out << SoundFileName(sound).toStdString();
}
