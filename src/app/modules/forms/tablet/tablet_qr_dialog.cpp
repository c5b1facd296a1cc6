/*
 * Builds the whole pairing dialog in its constructor: the pairing text is encoded into a QR code
 * once, then the title, code, waiting text, copy button, hint and cancel button are stacked from
 * top to bottom. The copy button hands the same text to the dialog service and then runs the
 * callback. Nothing here listens for the tablet or accepts the dialog, so the owner has to close
 * it when the pairing succeeds.
 */
#include "modules/forms/tablet/tablet_qr_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/app_icons.h"
#include "core/ui/shell/app_style.h"
#include "modules/forms/tablet/qr_code_view.h"
#include "platform/dialog_service.h"

namespace vexo::forms::tablet {

TabletQrDialog::TabletQrDialog(const QString& qrText, platform::DialogService& dialogs,
                               std::function<void()> copied, QWidget* parent)
    : QDialog(parent)
    , m_qrText(qrText)
    , m_view(new QrCodeView(QrCode::encode(qrText.toUtf8()), 280, this)) {
    setObjectName(QStringLiteral("tabletQrDialog"));
    setWindowTitle(QStringLiteral("Tablet sicher koppeln"));
    setModal(true);
    // The 280 wide code view has to fit into this width together with the layout's margins; 330
    // leaves 50 for both sides.
    setFixedWidth(330);

    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Tablet sicher koppeln"), this);
    core::ui::shell::AppStyle::setRole(title, QStringLiteral("title"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    m_view->setObjectName(QStringLiteral("pairingQrCode"));
    m_view->setAccessibleName(QStringLiteral("Pairing-QR-Code"));
    layout->addWidget(m_view, 0, Qt::AlignHCenter);

    auto* waiting = new QLabel(QStringLiteral("Vexoforms wartet auf die Antwort des Tablets..."), this);
    waiting->setAlignment(Qt::AlignCenter);
    waiting->setWordWrap(true);
    layout->addWidget(waiting);

    auto* copy = new QPushButton(core::appIcon(core::AppIcon::Copy),
                                 QStringLiteral("Code in Zwischenablage kopieren"), this);
    copy->setObjectName(QStringLiteral("copyPairingCodeButton"));
    copy->setAccessibleName(copy->text());
    // The service is captured by reference and must outlive the dialog. The callback is tested
    // before the call because an empty std::function throws when it is called.
    connect(copy, &QPushButton::clicked, this, [this, &dialogs, copied = std::move(copied)]() {
        dialogs.setSecretClipboardText(m_qrText);
        if (copied)
            copied();
    });
    layout->addWidget(copy);

    auto* hint =
        new QLabel(QStringLiteral("Diesen Code scannen oder in der Vexoforms-Receiver-App einfügen."), this);
    hint->setWordWrap(true);
    core::ui::shell::AppStyle::setRole(hint, QStringLiteral("muted"));
    layout->addWidget(hint);

    // Created without a parent: addLayout below hands the row to the main layout, which then owns
    // it.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    cancel->setObjectName(QStringLiteral("cancelPairingButton"));
    cancel->setAccessibleName(cancel->text());
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
}

} // namespace vexo::forms::tablet
