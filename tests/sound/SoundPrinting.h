#pragma once
// Sounds print by their file's name in failed expectations.

#include "SoundSynth.h"

#include <ostream>

inline void PrintTo(TSound sound, std::ostream* out) {
    *out << SoundFileName(sound).toStdString();
}

inline void PrintTo(const TColumnTone& tone, std::ostream* out) {
    *out << "column " << tone.Column << "/" << tone.Columns << " height " << tone.Height << "/"
         << tone.Rows;
}
