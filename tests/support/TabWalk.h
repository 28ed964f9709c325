#pragma once
// Keyboard walks through a window, for the tests that check every control can be reached and
// left with Tab alone.

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <vector>

// Tab from the focused control, as a person presses it, until the focus comes back to where it
// started, leaves the window, or most presses have been made.
inline std::vector<QWidget*> TabWalk(QWidget* window, int most = 60) {
    std::vector<QWidget*> visited;
    for (int step = 0; step < most; ++step) {
        QWidget* focus = QApplication::focusWidget();
        if (focus == nullptr || focus->window() != window) {
            break;
        }
        if (!visited.empty() && focus == visited.front()) {
            break;
        }
        visited.push_back(focus);
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    return visited;
}
