#pragma once
// Colour option values: 0x00BBGGRR (red in the lowest byte), or, when negative, a desktop
// system colour by its index in the low byte, resolved from the palette each time it is used.

#include <QColor>
#include <QPalette>
#include <cstdint>

// The palette entry that stands in for a system colour index; unknown indexes have none.
struct TSystemColorRole {
    QPalette::ColorGroup Group;
    QPalette::ColorRole Role;
};
bool SystemColorRole(int index, TSystemColorRole& role);

QColor ResolveColor(int32_t value, const QPalette& palette);
