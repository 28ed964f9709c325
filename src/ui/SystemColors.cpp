#include "SystemColors.h"

#include <array>

namespace {

constexpr QPalette::ColorGroup kActive = QPalette::Active;
constexpr QPalette::ColorGroup kInactive = QPalette::Inactive;
constexpr QPalette::ColorGroup kDisabled = QPalette::Disabled;

// Index -> palette entry, in the order of the desktop's system colour numbers.
constexpr std::array<TSystemColorRole, 31> kRoles = {{
    {kActive, QPalette::Mid},               // 0 scroll bar track
    {kActive, QPalette::Dark},              // 1 desktop
    {kActive, QPalette::Highlight},         // 2 active caption
    {kInactive, QPalette::Mid},             // 3 inactive caption
    {kActive, QPalette::Window},            // 4 menu
    {kActive, QPalette::Base},              // 5 window background
    {kActive, QPalette::Shadow},            // 6 window frame
    {kActive, QPalette::WindowText},        // 7 menu text
    {kActive, QPalette::Text},              // 8 window text
    {kActive, QPalette::HighlightedText},   // 9 caption text
    {kActive, QPalette::Window},            // 10 active border
    {kInactive, QPalette::Window},          // 11 inactive border
    {kActive, QPalette::Dark},              // 12 application workspace
    {kActive, QPalette::Highlight},         // 13 highlight
    {kActive, QPalette::HighlightedText},   // 14 highlight text
    {kActive, QPalette::Button},            // 15 button face
    {kActive, QPalette::Dark},              // 16 button shadow
    {kDisabled, QPalette::Text},            // 17 grey text
    {kActive, QPalette::ButtonText},        // 18 button text
    {kInactive, QPalette::HighlightedText}, // 19 inactive caption text
    {kActive, QPalette::Light},             // 20 button highlight
    {kActive, QPalette::Shadow},            // 21 3D dark shadow
    {kActive, QPalette::Midlight},          // 22 3D light
    {kActive, QPalette::ToolTipText},       // 23 info text
    {kActive, QPalette::ToolTipBase},       // 24 info background
    {kActive, QPalette::Button},            // 25 (no desktop element; button face)
    {kActive, QPalette::Link},              // 26 hot light
    {kActive, QPalette::Highlight},         // 27 gradient of the active caption
    {kInactive, QPalette::Midlight},        // 28 gradient of an inactive caption
    {kActive, QPalette::Highlight},         // 29 menu highlight
    {kActive, QPalette::Window},            // 30 menu bar
}};

} // namespace

bool SystemColorRole(int index, TSystemColorRole& role) {
    if (index < 0 || index >= static_cast<int>(kRoles.size())) {
        return false;
    }
    role = kRoles[static_cast<std::size_t>(index)];
    return true;
}

QColor ResolveColor(int32_t value, const QPalette& palette) {
    if (value >= 0) {
        return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
    }
    TSystemColorRole role{};
    if (!SystemColorRole(value & 0xFF, role)) {
        return QColor(Qt::black); // what the desktop gives for an index it does not know
    }
    return palette.color(role.Group, role.Role);
}
