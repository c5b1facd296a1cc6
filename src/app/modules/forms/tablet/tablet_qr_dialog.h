#pragma once

#include <QDialog>
#include <QString>

#include <functional>

namespace vexo::platform {
class DialogService;
}

namespace vexo::forms::tablet {

class QrCodeView;

// "Tablet sicher koppeln": the pairing QR code, its text (selectable, for pasting into the app) and
// a button that copies it. Rejected by "Abbrechen"; the pairing flow closes it when the tablet passed.
class TabletQrDialog : public QDialog {
    Q_OBJECT
public:
    // copied is called after the text went to the clipboard (the flow shows its message).
    TabletQrDialog(const QString& qrText, platform::DialogService& dialogs, std::function<void()> copied,
                   QWidget* parent = nullptr);

    const QString& qrText() const { return m_qrText; }
    QrCodeView* codeView() const { return m_view; }

private:
    QString m_qrText;
    QrCodeView* m_view;
};

} // namespace vexo::forms::tablet
