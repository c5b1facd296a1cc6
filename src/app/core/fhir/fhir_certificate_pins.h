#pragma once

#include <QSslCertificate>
#include <QString>

namespace vexo::platform {
class Preferences;
}

namespace vexo::fhir {

// SHA-256 fingerprints of practice-system certificates that failed verification but were accepted,
// one per host and port, kept in the preference store.
class FhirCertificatePins {
public:
    explicit FhirCertificatePins(platform::Preferences& preferences);

    // Upper-case hex pairs separated by ":".
    static QString fingerprint(const QSslCertificate& certificate);

    // Empty when nothing is pinned for the host and port.
    QString pinned(const QString& host, int port) const;
    void pin(const QString& host, int port, const QString& fingerprint);
    // The user confirmed a changed certificate after seeing its fingerprint: it replaces the old pin.
    void trust(const QString& host, int port, const QString& fingerprint) { pin(host, port, fingerprint); }

private:
    static QString key(const QString& host, int port);
    platform::Preferences& m_preferences;
};

} // namespace vexo::fhir
