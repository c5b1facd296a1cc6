/*
 * Turns bytes into a square matrix of dark and light modules through libqrencode, then paints that
 * matrix into a bitmap, one filled square for each dark module.
 */
#include "modules/forms/tablet/qr_code.h"

#include <QPainter>

#include <qrencode.h>

#include "platform/app_error.h"

namespace vexo::forms::tablet {

QrCode QrCode::encode(const QByteArray& text) {
    QRcode* code = QRcode_encodeData(
        int(text.size()), reinterpret_cast<const unsigned char*>(text.constData()), 0, QR_ECLEVEL_L);
    if (!code)
        throw platform::StateError(QStringLiteral("QR-Code konnte nicht erzeugt werden."));
    QrCode result;
    result.m_size = code->width;
    result.m_modules.resize(code->width * code->width);
    // The library keeps other flags in the higher bits of each byte; only the lowest bit says
    // dark.
    for (int i = 0; i < code->width * code->width; ++i)
        result.m_modules[i] = (code->data[i] & 0x01) != 0;
    QRcode_free(code);
    return result;
}

QImage QrCode::toImage(int moduleSize) const {
    // The quiet zone counts on both sides: 21 modules at moduleSize 4 give (21 + 8) * 4 = 116
    // pixels.
    const int side = (m_size + 2 * kQuietZone) * moduleSize;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < m_size; ++y)
        for (int x = 0; x < m_size; ++x)
            if (isDark(x, y))
                painter.fillRect((x + kQuietZone) * moduleSize, (y + kQuietZone) * moduleSize, moduleSize,
                                 moduleSize, Qt::black);
    return image;
}

} // namespace vexo::forms::tablet
