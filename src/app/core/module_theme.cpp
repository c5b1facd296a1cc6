/*
 * Holds the fixed colour tables, each built on first use and shared by reference for the rest of
 * the program.
 */
#include "core/module_theme.h"

#include <array>

namespace vexo::core {

const ModuleTheme& ModuleTheme::byIndex(int index) {
    // The colours are matched to the ModuleTheme fields by position alone; swapping two still
    // compiles but changes the look. A further theme needs both the array size and the index check
    // below raised.
    static const std::array<ModuleTheme, 4> themes{{
        {QColor(0xEEF5FF), QColor(0x1F4F7A), QColor(0x2D7DD2), QColor(0xDBE9F7), QColor(Qt::white),
         QColor(0x102030), QColor(0x5B6B7C)},
        {QColor(0xF2F2F7), QColor(0x4A4A4A), QColor(0x8E8E93), QColor(0xD1D1D6), QColor(Qt::white),
         QColor(0x1C1C1E), QColor(0x636366)},
        {QColor(0xEEF8EF), QColor(0x22633A), QColor(0x4D9B61), QColor(0xD9EEDF), QColor(Qt::white),
         QColor(0x112116), QColor(0x537060)},
        {QColor(0xFFF4E8), QColor(0x8A4B14), QColor(0xC96B24), QColor(0xF8E3CF), QColor(Qt::white),
         QColor(0x2F1A0F), QColor(0x7A6250)},
    }};
    return themes[(index >= 0 && index < 4) ? index : 0];
}

const StatusColours& StatusColours::standard() {
    static const StatusColours colours{QColor(0xC62828), QColor(0xFFEBEE), QColor(0x2E7D32),
                                       QColor(0xEF6C00), QColor(0x37474F), QColor(0xFFE082)};
    return colours;
}

} // namespace vexo::core
