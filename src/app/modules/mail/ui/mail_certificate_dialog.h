#pragma once

#include <QDialog>

#include <optional>

#include "modules/mail/vexo_mail_controller.h"

namespace vexo::mail::ui {

// "Zertifikat des Mailservers": shows the fingerprint of a certificate the trust store does not vouch
// for, so that staff can compare it with the one their mail provider or administrator gives them.
// result() holds the certificate once "Zertifikat vertrauen" was pressed.
class MailCertificateDialog : public QDialog {
    Q_OBJECT
public:
    using Certificate = VexoMailController::UntrustedCertificate;

    explicit MailCertificateDialog(Certificate certificate, QWidget* parent = nullptr);
    const std::optional<Certificate>& result() const { return m_result; }

private:
    Certificate m_certificate;
    std::optional<Certificate> m_result;
};

} // namespace vexo::mail::ui
