/*
 * Paints a QR code into a fixed-size square widget, working out the module size anew at each paint
 * from the widget's size and the screen's pixel ratio.
 */
#include "modules/forms/tablet/qr_code_view.h"

#include <QPainter>

namespace vexo::forms::tablet {

QrCodeView::QrCodeView(QrCode code, int side, QWidget* parent)
    : QWidget(parent)
    , m_code(std::move(code))
    , m_side(side) {
    setMinimumSize(side, side);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize QrCodeView::sizeHint() const {
    return {m_side, m_side};
}

void QrCodeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The code is always dark on light, whatever the theme: scanners expect it so.
    painter.fillRect(rect(), Qt::white);
    const int modules = m_code.size() + 2 * QrCode::kQuietZone;
    if (m_code.size() == 0)
        return;
    const qreal ratio = devicePixelRatioF();
    // Whole device pixels per module keep every edge sharp.
    const int devicePixels = qMax(1, int(qMin(width(), height()) * ratio) / modules);
    // Back to logical units, which the painter expects. Side 200 at ratio 1.5 is 300 device
    // pixels; 29 modules get 10 each, or 6.67 logical units, and the 10 pixels left over are split
    // between both sides. Below one device pixel per module the code is clipped instead of shrunk.
    const qreal module = devicePixels / ratio;
    const qreal side = module * modules;
    const qreal left = (width() - side) / 2 + module * QrCode::kQuietZone;
    const qreal top = (height() - side) / 2 + module * QrCode::kQuietZone;
    for (int y = 0; y < m_code.size(); ++y)
        for (int x = 0; x < m_code.size(); ++x)
            if (m_code.isDark(x, y))
                painter.fillRect(QRectF(left + x * module, top + y * module, module, module), Qt::black);
}

} // namespace vexo::forms::tablet
