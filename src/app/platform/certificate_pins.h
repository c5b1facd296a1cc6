#pragma once

#include <QSslCertificate>
#include <QString>

namespace vexo::platform {

class Preferences;

// SHA-256 fingerprints of server certificates that the trust store does not vouch for but that were
// accepted for one host and port (a practice server with its own certificate), kept in the preference
// store. Each kind of server keeps its pins under its own scope.
class CertificatePins {
public:
    CertificatePins(Preferences& preferences, QString scope);

    // Upper-case hex pairs separated by ":".
    static QString fingerprint(const QSslCertificate& certificate);

    // Empty when nothing is pinned for the host and port.
    QString pinned(const QString& host, int port) const;
    void pin(const QString& host, int port, const QString& fingerprint);

private:
    QString key(const QString& host, int port) const;
    Preferences& m_preferences;
    QString m_scope;
};

} // namespace vexo::platform
