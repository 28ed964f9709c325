#pragma once
// Every control of the game's windows is made the same way: a named child, at a fixed place or
// left for a layout to place. The name matters beyond the code: language packs find controls
// by it.

#include <QRect>
#include <QString>
#include <QWidget>

#include <utility>

// Creates TControl(args..., parent), names it and places it.
template <typename TControl, typename... TArgs>
TControl* MakeControl(QWidget* parent, const char* name, const QRect& place, TArgs&&... args) {
    auto* control = new TControl(std::forward<TArgs>(args)..., parent);
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(place);
    return control;
}

// Creates TControl(args..., parent) and names it; the dialog's layout places it.
template <typename TControl, typename... TArgs>
TControl* MakeNamed(QWidget* parent, const char* name, TArgs&&... args) {
    auto* control = new TControl(std::forward<TArgs>(args)..., parent);
    control->setObjectName(QString::fromLatin1(name));
    return control;
}
