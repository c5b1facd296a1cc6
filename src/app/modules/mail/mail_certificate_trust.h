#pragma once

#include <optional>

#include <QObject>
#include <QString>

namespace vexo::platform {
class CertificatePins;
}

namespace vexo::mail {

class MailActivityLog;
struct ImapOptions;

// A mail server's certificate a check was refused for.
struct UntrustedCertificate {
    QString host;
    int port = 0;
    QString fingerprint;
    QString account;
};

// The certificates the user trusted for a mail server, and the one a check was refused for last (until it
// is trusted or a later check of that server gets through).
class MailCertificateTrust : public QObject {
    Q_OBJECT
public:
    explicit MailCertificateTrust(MailActivityLog& activity, QObject* parent = nullptr);

    // Where trusted certificates are kept; without a store every server must be vouched for by the trust
    // store.
    void setPins(platform::CertificatePins* pins) { m_pins = pins; }
    bool canPin() const { return m_pins != nullptr; }
    // Puts the certificate trusted for the host (none: no certificate) into the options of a connection.
    void applyTo(ImapOptions& options, const QString& host) const;

    const std::optional<UntrustedCertificate>& untrusted() const { return m_untrusted; }
    // A connection was refused for this certificate.
    void refused(UntrustedCertificate certificate);
    // A connection to the server got through: a refusal of it before is over.
    void reached(const QString& host, int port);
    // The user compared the fingerprint: from now on the server's certificate is accepted for its host
    // and port (and only that certificate).
    void trust(const UntrustedCertificate& certificate);

Q_SIGNALS:
    void changed();

private:
    bool refusedEarlier(const QString& host, int port) const;

    MailActivityLog& m_activity;
    platform::CertificatePins* m_pins = nullptr;
    std::optional<UntrustedCertificate> m_untrusted;
};

} // namespace vexo::mail
