#pragma once

#include <QString>
#include <QUrl>
#include <exception>

namespace vexo::fhir {

// Failures of the practice-system link; each carries a German text for the user.
class FhirError : public std::exception {
public:
    explicit FhirError(QString message)
        : m_message(std::move(message))
        , m_utf8(m_message.toUtf8()) {}
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// Missing or malformed configuration, a malformed id, or an answer that cannot be used.
class FhirConfigError : public FhirError {
public:
    using FhirError::FhirError;
};

// An answer with a failing status.
class FhirHttpError : public FhirError {
public:
    FhirHttpError(QString message, QUrl url, int status = 0)
        : FhirError(std::move(message))
        , m_url(std::move(url))
        , m_status(status) {}
    const QUrl& url() const { return m_url; }
    int status() const { return m_status; }

private:
    QUrl m_url;
    int m_status;
};

// A request that got no answer (no connection, TLS failure, invalid address).
class FhirNetworkError : public FhirError {
public:
    using FhirError::FhirError;
};

// The server showed a certificate that fails verification and differs from the one pinned for it.
class FhirCertificateChangedError : public FhirNetworkError {
public:
    FhirCertificateChangedError(QString message, QString host, int port, QString pinnedFingerprint,
                                QString seenFingerprint)
        : FhirNetworkError(std::move(message))
        , m_host(std::move(host))
        , m_port(port)
        , m_pinned(std::move(pinnedFingerprint))
        , m_seen(std::move(seenFingerprint)) {}
    const QString& host() const { return m_host; }
    int port() const { return m_port; }
    const QString& pinnedFingerprint() const { return m_pinned; }
    const QString& seenFingerprint() const { return m_seen; }

private:
    QString m_host;
    int m_port;
    QString m_pinned;
    QString m_seen;
};

} // namespace vexo::fhir
