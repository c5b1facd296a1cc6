#pragma once

#include "core/core_settings_controller.h"
#include "core/fhir/fhir_settings.h"

namespace vexo::core {

// The practice-system clients' view of the core settings: the base URL, the client secret and the
// tokens shared by every client object.
class CoreFhirSettings final : public fhir::FhirSettings {
public:
    explicit CoreFhirSettings(CoreSettingsController& settings)
        : m_settings(settings) {}

    QString fhirBaseUrl() const override { return m_settings.values().fhir_base_url; }
    QString fhirClientSecret() const override { return m_settings.fhirClientSecret(); }
    QString fhirAccessToken() const override { return m_settings.fhirAccessToken(); }
    QString fhirRefreshToken() const override { return m_settings.fhirRefreshToken(); }
    QString fhirDefaultPractitionerId() const override {
        return m_settings.values().fhir_default_practitioner_id;
    }
    QString fhirDefaultOrganizationId() const override {
        return m_settings.values().fhir_default_organization_id;
    }
    QCoro::Task<> setFhirTokens(QString accessToken, QString refreshToken) override {
        co_await m_settings.setFhirTokens(accessToken, refreshToken);
    }

private:
    CoreSettingsController& m_settings;
};

} // namespace vexo::core
