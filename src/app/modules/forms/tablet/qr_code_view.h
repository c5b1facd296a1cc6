#pragma once

#include <QWidget>

#include "modules/forms/tablet/qr_code.h"

namespace vexo::forms::tablet {

// Shows a QR code crisp at any size: whole pixels per module, no smoothing, centred.
class QrCodeView : public QWidget {
    Q_OBJECT
public:
    explicit QrCodeView(QrCode code, int side, QWidget* parent = nullptr);
    const QrCode& code() const { return m_code; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QrCode m_code;
    int m_side;
};

} // namespace vexo::forms::tablet
