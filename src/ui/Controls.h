#pragma once
// Every control of the game's windows is made the same way: a child with its name at a fixed
// place. The name matters beyond the code: language packs find controls by it.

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
