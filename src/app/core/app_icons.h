#pragma once

#include <QIcon>

namespace vexo::core {

// The program's few icons. Controls on the plain dialog background take the desktop's icon theme
// (freedesktop names) and fall back to the bundled set; the header's white ones on the module
// colours are always the bundled set, which no desktop theme has.
// Settings is the header's white gear; Preferences the same gear for plain backgrounds. User is the
// header's white figure; Person the same figure for plain backgrounds.
// Icons only, never emoji or symbol characters: those turn into boxes on a desktop without an emoji font.
enum class AppIcon {
    User,
    Lock,
    Folder,
    Settings,
    Preferences,
    Logout,
    Reset,
    Delete,
    Refresh,
    Edit,
    Copy,
    Search,
    Warning,
    Send,
    Add,
    AddPatient,
    Remove,
    Previous,
    Next,
    Save,
    Move,
    HandOver,
    History,
    Stop,
    Selected,
    Calendar,
    Person,
};

QIcon appIcon(AppIcon icon);

} // namespace vexo::core
