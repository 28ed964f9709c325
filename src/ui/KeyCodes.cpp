#include "KeyCodes.h"

#include <array>

namespace {

struct TKeyEntry {
    uint16_t Code;
    int Key;
    bool Keypad; // the key must come from the numeric keypad
};

// Letters and main-keyboard digits are the same numbers in both numberings (0x41..0x5A,
// 0x30..0x39) and are handled without the table. The first entry of a code is its reverse.
constexpr std::array kKeys = {
    TKeyEntry{8, Qt::Key_Backspace, false},
    TKeyEntry{9, Qt::Key_Tab, false},
    TKeyEntry{9, Qt::Key_Backtab, false}, // Shift+Tab arrives as a key of its own
    TKeyEntry{12, Qt::Key_Clear, false},  // keypad 5 without Num Lock
    TKeyEntry{13, Qt::Key_Return, false},
    TKeyEntry{13, Qt::Key_Enter, false},
    TKeyEntry{16, Qt::Key_Shift, false},
    TKeyEntry{17, Qt::Key_Control, false},
    TKeyEntry{18, Qt::Key_Alt, false},
    TKeyEntry{19, Qt::Key_Pause, false},
    TKeyEntry{20, Qt::Key_CapsLock, false},
    TKeyEntry{27, Qt::Key_Escape, false},
    TKeyEntry{32, Qt::Key_Space, false},
    TKeyEntry{33, Qt::Key_PageUp, false},
    TKeyEntry{34, Qt::Key_PageDown, false},
    TKeyEntry{35, Qt::Key_End, false},
    TKeyEntry{36, Qt::Key_Home, false},
    TKeyEntry{37, Qt::Key_Left, false},
    TKeyEntry{38, Qt::Key_Up, false},
    TKeyEntry{39, Qt::Key_Right, false},
    TKeyEntry{40, Qt::Key_Down, false},
    TKeyEntry{44, Qt::Key_Print, false},
    TKeyEntry{45, Qt::Key_Insert, false},
    TKeyEntry{46, Qt::Key_Delete, false},
    TKeyEntry{96, Qt::Key_0, true},
    TKeyEntry{97, Qt::Key_1, true},
    TKeyEntry{98, Qt::Key_2, true},
    TKeyEntry{99, Qt::Key_3, true},
    TKeyEntry{100, Qt::Key_4, true},
    TKeyEntry{101, Qt::Key_5, true},
    TKeyEntry{102, Qt::Key_6, true},
    TKeyEntry{103, Qt::Key_7, true},
    TKeyEntry{104, Qt::Key_8, true},
    TKeyEntry{105, Qt::Key_9, true},
    TKeyEntry{106, Qt::Key_Asterisk, true},
    TKeyEntry{107, Qt::Key_Plus, true},
    TKeyEntry{109, Qt::Key_Minus, true},
    TKeyEntry{110, Qt::Key_Period, true},
    TKeyEntry{110, Qt::Key_Comma, true}, // the keypad's decimal key on some layouts
    TKeyEntry{111, Qt::Key_Slash, true},
    TKeyEntry{112, Qt::Key_F1, false},
    TKeyEntry{113, Qt::Key_F2, false},
    TKeyEntry{114, Qt::Key_F3, false},
    TKeyEntry{115, Qt::Key_F4, false},
    TKeyEntry{116, Qt::Key_F5, false},
    TKeyEntry{117, Qt::Key_F6, false},
    TKeyEntry{118, Qt::Key_F7, false},
    TKeyEntry{119, Qt::Key_F8, false},
    TKeyEntry{120, Qt::Key_F9, false},
    TKeyEntry{121, Qt::Key_F10, false},
    TKeyEntry{122, Qt::Key_F11, false},
    TKeyEntry{123, Qt::Key_F12, false},
    TKeyEntry{144, Qt::Key_NumLock, false},
    TKeyEntry{145, Qt::Key_ScrollLock, false},
    // Punctuation of the main keyboard, as a US layout places it.
    TKeyEntry{186, Qt::Key_Semicolon, false},
    TKeyEntry{187, Qt::Key_Equal, false},
    TKeyEntry{188, Qt::Key_Comma, false},
    TKeyEntry{189, Qt::Key_Minus, false},
    TKeyEntry{190, Qt::Key_Period, false},
    TKeyEntry{191, Qt::Key_Slash, false},
    TKeyEntry{192, Qt::Key_QuoteLeft, false},
    TKeyEntry{219, Qt::Key_BracketLeft, false},
    TKeyEntry{220, Qt::Key_Backslash, false},
    TKeyEntry{221, Qt::Key_BracketRight, false},
    TKeyEntry{222, Qt::Key_Apostrophe, false},
};

bool isLetter(int key) {
    return key >= Qt::Key_A && key <= Qt::Key_Z;
}
bool isDigit(int key) {
    return key >= Qt::Key_0 && key <= Qt::Key_9;
}

} // namespace

uint16_t VirtualKeyFromQt(int key, Qt::KeyboardModifiers modifiers) {
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    // An exact match first: keypad digits and operators have codes of their own.
    for (const TKeyEntry& entry : kKeys) {
        if (entry.Key == key && entry.Keypad == keypad) {
            return entry.Code;
        }
    }
    if (isLetter(key) || (isDigit(key) && !keypad)) {
        return static_cast<uint16_t>(key);
    }
    // Keypad keys without a code of their own (arrows, Enter, Home... with Num Lock off)
    // send the code of the main key.
    if (keypad) {
        for (const TKeyEntry& entry : kKeys) {
            if (entry.Key == key && !entry.Keypad) {
                return entry.Code;
            }
        }
    }
    return 0;
}

std::optional<TQtKey> QtKeyFromVirtualKey(uint16_t code) {
    if (isLetter(code) || isDigit(code)) {
        return TQtKey{code, Qt::NoModifier};
    }
    for (const TKeyEntry& entry : kKeys) {
        if (entry.Code == code) {
            return TQtKey{entry.Key, entry.Keypad ? Qt::KeypadModifier : Qt::NoModifier};
        }
    }
    return std::nullopt;
}
