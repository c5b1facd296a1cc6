/*
 * Builds the modal dialog that asks staff whether to accept a mail server certificate no trusted
 * authority vouches for. The constructor fills the labels from its own copy of the certificate.
 * Only the trust button fills the result, storing the whole certificate before the dialog closes;
 * every other way out leaves the result empty.
 */
#include "modules/mail/ui/mail_certificate_dialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/ui/shell/dialog_parts.h"

namespace vexo::mail::ui {

MailCertificateDialog::MailCertificateDialog(Certificate certificate, QWidget* parent)
    : QDialog(parent)
    , m_certificate(std::move(certificate)) {
    setObjectName(QStringLiteral("mailCertificateDialog"));
    setWindowTitle(QStringLiteral("Zertifikat des Mailservers"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(
        QStringLiteral("Der Mailserver %1 (Port %2, Konto %3) legt ein Zertifikat vor, für das keine "
                       "vertrauenswürdige Zertifizierungsstelle bürgt. Das ist bei einem praxiseigenen "
                       "Mailserver üblich, kann aber auch bedeuten, dass sich jemand als Ihr Mailserver "
                       "ausgibt.")
            .arg(m_certificate.host)
            .arg(m_certificate.port)
            .arg(m_certificate.account));
    intro->setObjectName(QStringLiteral("certificateIntro"));
    // Host and account are inserted as data, so the label is pinned to plain text; with automatic
    // detection a value that looks like HTML would be rendered instead of shown.
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* caption = new QLabel(QStringLiteral("SHA-256-Fingerabdruck:"));
    core::ui::shell::setBold(caption);
    layout->addWidget(caption);
    auto* fingerprint = new QLabel(m_certificate.fingerprint);
    fingerprint->setObjectName(QStringLiteral("certificateFingerprint"));
    fingerprint->setAccessibleName(QStringLiteral("SHA-256-Fingerabdruck ") + m_certificate.fingerprint);
    fingerprint->setTextFormat(Qt::PlainText);
    fingerprint->setWordWrap(true);
    fingerprint->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Selectable by mouse and keyboard, so the fingerprint can be copied and compared elsewhere
    // instead of by eye.
    fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    caption->setBuddy(fingerprint);
    layout->addWidget(fingerprint);
    auto* advice = new QLabel(
        QStringLiteral("Vergleichen Sie ihn mit dem Fingerabdruck, den Ihnen Ihr Administrator oder "
                       "E-Mail-Anbieter nennt. Vertrauen Sie dem Zertifikat nur, wenn beide "
                       "übereinstimmen; danach wird nur genau dieses Zertifikat für den Server "
                       "angenommen."));
    advice->setProperty("role", QStringLiteral("hint"));
    advice->setWordWrap(true);
    layout->addWidget(advice);
    auto* buttons = new QDialogButtonBox;
    QPushButton* cancel =
        core::ui::shell::addDialogButton(buttons, QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole,
                                         QStringLiteral("certificateCancel"));
    // An auto-default button takes over Enter when it gets the focus; switched off here so that
    // tabbing to the trust button leaves Enter with the cancel button.
    core::ui::shell::addDialogButton(buttons, QStringLiteral("Zertifikat vertrauen"),
                                     QDialogButtonBox::AcceptRole, QStringLiteral("certificateTrust"))
        ->setAutoDefault(false);
    // Trusting must be a deliberate choice: Enter cancels.
    cancel->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, this, [this]() {
        // Set before accept(), since that ends the dialog and the caller may read result() right
        // away.
        m_result = m_certificate;
        accept();
    });
    layout->addWidget(buttons);
    setMinimumWidth(520);
    cancel->setFocus();
}

} // namespace vexo::mail::ui
