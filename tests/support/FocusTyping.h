#pragma once
// Typing as a person types: each key goes to the window that holds the keyboard focus at that
// moment (a dialog that has just opened, the chat window that took the focus, or the main
// window still), after the window system's pending events have been delivered. Nothing here
// picks the receiving widget: where the keys land is what the tests look at.

#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>
#include <QTest>
#include <QWindow>

// One key, with its modifiers, to the window that has the focus now; false when no window has
// it (the key then goes nowhere, as it would at the screen).
inline bool KeyIntoFocus(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QCoreApplication::processEvents();
    QWindow* window = QGuiApplication::focusWindow();
    if (window == nullptr) {
        return false;
    }
    QTest::keyClick(window, key, modifiers);
    return true;
}

// Plain text (Latin-1 letters, digits, blanks), one key a character.
inline bool TypeIntoFocus(const QString& text) {
    for (const QChar character : text) {
        QCoreApplication::processEvents();
        QWindow* window = QGuiApplication::focusWindow();
        if (window == nullptr) {
            return false;
        }
        QTest::keyClick(window, character.toLatin1());
    }
    return true;
}
