/*
 * Keeps one fingerprint string per scope, host and port in the preferences; reading and writing
 * build the same key.
 */
#include "platform/certificate_pins.h"

#include <QCryptographicHash>

#include "platform/preferences.h"

namespace vexo::platform {

CertificatePins::CertificatePins(Preferences& preferences, QString scope)
    : m_preferences(preferences)
    , m_scope(std::move(scope)) {}

QString CertificatePins::fingerprint(const QSslCertificate& certificate) {
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

QString CertificatePins::key(const QString& host, int port) const {
    // Scope "a", host " Mail.Test " and port 993 give "a_certificate_pin_mail.test:993".
    return QStringLiteral("%1_certificate_pin_%2:%3").arg(m_scope, host.trimmed().toLower()).arg(port);
}

QString CertificatePins::pinned(const QString& host, int port) const {
    return m_preferences.value(key(host, port)).toString();
}

void CertificatePins::pin(const QString& host, int port, const QString& fingerprint) {
    // Upper case as in fingerprint(), so a stored pin compares equal to a computed one.
    m_preferences.setValue(key(host, port), fingerprint.trimmed().toUpper());
}

} // namespace vexo::platform
