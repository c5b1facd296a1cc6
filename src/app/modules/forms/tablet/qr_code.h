#pragma once

#include <QByteArray>
#include <QImage>
#include <QVector>

namespace vexo::forms::tablet {

// A QR code as its matrix of modules (libqrencode, 8-bit mode, error correction level L, the
// smallest version that holds the text).
class QrCode {
public:
    // Throws StateError when the text does not fit into a QR code.
    static QrCode encode(const QByteArray& text);

    int size() const { return m_size; } // modules per side
    bool isDark(int x, int y) const { return m_modules[y * m_size + x]; }

    // Black on white, each module moduleSize pixels, with the standard quiet zone of four modules.
    QImage toImage(int moduleSize) const;

    static constexpr int kQuietZone = 4;

private:
    int m_size = 0;
    QVector<bool> m_modules;
};

} // namespace vexo::forms::tablet
