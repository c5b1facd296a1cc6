#pragma once

#include <QString>
#include <QUrl>

#include "platform/app_error.h"

namespace vexo::fhir {

// A 2xx answer.
inline bool isSuccess(int status) {
    return status >= 200 && status <= 299;
}

// Failures of the practice-system link; each carries a German text for the user.
class FhirError : public platform::AppError {
public:
    using platform::AppError::AppError;
};

// Missing or malformed configuration, a malformed id, or an answer that cannot be used.
class FhirConfigError : public FhirError {
public:
    explicit FhirConfigError(QString message)
        : FhirError(Kind::Configuration, std::move(message)) {}
};

// An answer with a failing status.
class FhirHttpError : public FhirError {
public:
    FhirHttpError(QString message, QUrl url, int status = 0)
        : FhirError(Kind::Http, std::move(message))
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
    explicit FhirNetworkError(QString message)
        : FhirError(Kind::Http, std::move(message)) {}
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
