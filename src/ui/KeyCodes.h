#pragma once
// Keys as the options and the settings file hold them: Windows virtual-key codes. One table
// turns Qt key events into these codes and back (the options dialog captures keys with it).

#include <Qt>
#include <cstdint>
#include <optional>

struct TQtKey {
    int Key = 0;                       // Qt::Key
    Qt::KeyboardModifiers Modifiers{}; // Qt::KeypadModifier for keys of the numeric keypad
};

// The code of a pressed key; other modifiers than the keypad flag are ignored. 0 when the
// key has no code.
uint16_t VirtualKeyFromQt(int key, Qt::KeyboardModifiers modifiers);
// The Qt key that gives a code, or nothing for a code the table does not know.
std::optional<TQtKey> QtKeyFromVirtualKey(uint16_t code);
