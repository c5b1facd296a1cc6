/*
 * Paints the same letter tile at seven pixel sizes and collects them in one QIcon, which picks the
 * fitting pixmap when shown.
 */
#include "core/app_icon.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>

#include "core/module_theme.h"

namespace vexo::core {

QIcon appIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ModuleTheme::byIndex(0).primary);
        // Corner and letter scale with the tile: at size 64 the radius is 14.08 and the font 39
        // pixels, cut down from 39.68.
        painter.drawRoundedRect(QRectF(0, 0, size, size), size * 0.22, size * 0.22);
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(int(size * 0.62));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("V"));
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace vexo::core
