/*
 * Keeps settings in plain public fields that a test fills and inspects directly; the getters
 * return their current values, and setFhirTokens() is the one method that changes them.
 */
#pragma once

#include "core/fhir/fhir_settings.h"

namespace vexo::test {

// The FHIR part of the core settings, in memory; counts token writes.
class MemoryFhirSettings final : public fhir::FhirSettings {
public:
    QString baseUrl;
    QString clientSecret;
    QString accessToken;
    QString refreshToken;
    QString practitionerId;
    QString organizationId;
    int tokenWrites = 0;

    QString fhirBaseUrl() const override { return baseUrl; }
    QString fhirClientSecret() const override { return clientSecret; }
    QString fhirAccessToken() const override { return accessToken; }
    QString fhirRefreshToken() const override { return refreshToken; }
    QString fhirDefaultPractitionerId() const override { return practitionerId; }
    QString fhirDefaultOrganizationId() const override { return organizationId; }
    // Counts every call, even when the tokens stay the same.
    QCoro::Task<> setFhirTokens(QString access, QString refresh) override {
        ++tokenWrites;
        accessToken = access;
        // An empty refresh token leaves the earlier one in place, while an empty access token does
        // overwrite.
        if (!refresh.isEmpty())
            refreshToken = refresh;
        co_return;
    }
};

} // namespace vexo::test
