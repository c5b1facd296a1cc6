#pragma once

#include "platform/certificate_pins.h"

namespace vexo::fhir {

// The pins of practice-system certificates (see the transport's rule for the configured host).
class FhirCertificatePins : public platform::CertificatePins {
public:
    explicit FhirCertificatePins(platform::Preferences& preferences)
        : platform::CertificatePins(preferences, QStringLiteral("fhir")) {}

    // The user confirmed a changed certificate after seeing its fingerprint: it replaces the old pin.
    void trust(const QString& host, int port, const QString& fingerprint) { pin(host, port, fingerprint); }
};

} // namespace vexo::fhir
