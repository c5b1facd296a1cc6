#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include "platform/coro.h"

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

// The HTTP/1.1 client of the practice-system link. It sends the given headers and nothing of its
// own but Host and Content-Length (Qt's network access manager always adds a user agent, accepted
// encodings and languages, which the practice system is not to see). One connection per request;
// no time-outs, no redirects. Certificates: one that fails verification is accepted only from the
// trusted host, and only when it is the one pinned there (the first one seen is pinned after its
// first answer).
class FhirTransport {
public:
    FhirTransport(QString trustedHost, platform::Preferences& pins);
    FhirTransport(const FhirTransport&) = delete;
    FhirTransport& operator=(const FhirTransport&) = delete;

    const QString& trustedHost() const { return m_trustedHost; }

    // The answer, whatever its status. Throws FhirNetworkError when there is none.
    QCoro::Task<FhirResponse> send(FhirRequest request);

private:
    QString m_trustedHost;
    platform::Preferences& m_pins;
};

} // namespace vexo::fhir
