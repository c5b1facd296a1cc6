#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <memory>

#include "platform/coro.h"

class QNetworkAccessManager;

namespace vexo::platform {
class Preferences;
}

namespace vexo::fhir {

using FhirHeaders = QList<QPair<QByteArray, QByteArray>>;

struct FhirRequest {
    QByteArray method; // "GET", "POST", "PUT", ...
    QUrl url;
    FhirHeaders headers; // in the order they are sent
    QByteArray body;
};

struct FhirResponse {
    int status = 0;
    FhirHeaders headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const;
    // The body as text by the charset of its Content-Type; JSON without a charset is UTF-8,
    // any other type without one Latin-1.
    QString text() const;
};

// The HTTP client shared by the practice-system clients: no time-outs, no redirects, and the
// certificate rule: a certificate that fails verification is accepted only from the trusted host,
// and only when it is the one pinned there (the first one seen is pinned after its first answer).
class FhirTransport {
public:
    FhirTransport(QString trustedHost, platform::Preferences& pins);
    ~FhirTransport();
    FhirTransport(const FhirTransport&) = delete;
    FhirTransport& operator=(const FhirTransport&) = delete;

    const QString& trustedHost() const { return m_trustedHost; }

    // The answer, whatever its status. Throws FhirNetworkError when there is none.
    QCoro::Task<FhirResponse> send(FhirRequest request);

private:
    QString m_trustedHost;
    platform::Preferences& m_pins;
    std::unique_ptr<QNetworkAccessManager> m_nam;
};

} // namespace vexo::fhir
