#pragma once

#include "platform/app_error.h"

namespace vexo::mail {

// The mail server could not be reached, refused the login or a command, or showed a certificate that
// is not trusted.
class ImapError : public platform::AppError {
public:
    explicit ImapError(QString message)
        : platform::AppError(Kind::Http, std::move(message)) {}
};

// The server's certificate is neither vouched for by the trust store nor pinned for this host and
// port: the user may compare the fingerprint and trust it.
class ImapCertificateError : public ImapError {
public:
    ImapCertificateError(QString message, QString host, int port, QString fingerprint)
        : ImapError(std::move(message))
        , m_host(std::move(host))
        , m_port(port)
        , m_fingerprint(std::move(fingerprint)) {}

    const QString& host() const { return m_host; }
    int port() const { return m_port; }
    const QString& fingerprint() const { return m_fingerprint; }

private:
    QString m_host;
    int m_port = 0;
    QString m_fingerprint;
};

} // namespace vexo::mail
