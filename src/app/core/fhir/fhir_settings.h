#pragma once

#include <QString>

#include "platform/coro.h"

namespace vexo::fhir {

// What the practice-system clients read of the core settings, and where they store new tokens.
// The tokens are shared by every client object: each reads them anew whenever it needs them.
class FhirSettings {
public:
    virtual ~FhirSettings() = default;
    virtual QString fhirBaseUrl() const = 0;
    virtual QString fhirClientSecret() const = 0;
    virtual QString fhirAccessToken() const = 0;
    virtual QString fhirRefreshToken() const = 0;
    // The practitioner and organisation a treatment context is opened with; empty: the first one the
    // practice system lists.
    virtual QString fhirDefaultPractitionerId() const = 0;
    virtual QString fhirDefaultOrganizationId() const = 0;
    // An empty refresh token leaves the stored one as it is.
    virtual QCoro::Task<> setFhirTokens(QString accessToken, QString refreshToken) = 0;
};

} // namespace vexo::fhir
