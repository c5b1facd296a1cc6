/*
 * Holds at most one refused certificate and hands trusted fingerprints from the pin store to new
 * connections. refused() overwrites whatever was held, even for another server; reached() and
 * trust() clear it only if host and port match.
 */
#include "modules/mail/mail_certificate_trust.h"

#include "modules/mail/imap_options.h"
#include "modules/mail/mail_activity_log.h"
#include "platform/certificate_pins.h"

namespace vexo::mail {

MailCertificateTrust::MailCertificateTrust(MailActivityLog& activity, QObject* parent)
    : QObject(parent)
    , m_activity(activity) {}

void MailCertificateTrust::applyTo(ImapOptions& options, const QString& host) const {
    // The port must already be set in the options, since pins are looked up by host and port.
    if (m_pins)
        options.pinnedFingerprint = m_pins->pinned(host, options.port);
}

void MailCertificateTrust::refused(UntrustedCertificate certificate) {
    m_untrusted = std::move(certificate);
    Q_EMIT changed();
}

void MailCertificateTrust::reached(const QString& host, int port) {
    if (!refusedEarlier(host, port))
        return;
    m_untrusted.reset();
    Q_EMIT changed();
}

bool MailCertificateTrust::refusedEarlier(const QString& host, int port) const {
    return m_untrusted && m_untrusted->port == port &&
           m_untrusted->host.compare(host, Qt::CaseInsensitive) == 0;
}

void MailCertificateTrust::trust(const UntrustedCertificate& certificate) {
    if (!m_pins || certificate.fingerprint.isEmpty())
        return;
    m_pins->pin(certificate.host, certificate.port, certificate.fingerprint);
    m_activity.note(
        QStringLiteral("Zertifikat des Mailservers %1:%2 als vertrauenswürdig hinterlegt (SHA-256: %3).")
            .arg(certificate.host)
            .arg(certificate.port)
            .arg(certificate.fingerprint));
    // The reset comes last because the argument may refer to the value inside m_untrusted, which
    // untrusted() exposes.
    if (refusedEarlier(certificate.host, certificate.port))
        m_untrusted.reset();
    Q_EMIT changed();
}

} // namespace vexo::mail
