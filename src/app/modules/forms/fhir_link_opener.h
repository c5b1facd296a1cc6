#pragma once

#include <QObject>
#include <QString>

#include <optional>

#include "core/fhir/fhir_treatment_session.h"
#include "core/logger.h"
#include "platform/coro.h"

namespace vexo::core {
class CoreSettingsController;
}

namespace vexo::fhir {
class FhirSession;
}

namespace vexo::forms {

// Opens the treatment context a launch link from the practice system names: the link's base URL is
// taken over when only its path differs from the configured one, then the context is connected.
// The link carries a token: neither it nor anything quoting it is ever logged.
class FhirLinkOpener : public QObject {
    Q_OBJECT

public:
    // settings and fhir: none when the program has no connection to the practice system; every link
    // then fails.
    FhirLinkOpener(core::CoreSettingsController* settings, fhir::FhirSession* fhir, core::Logger log,
                   QObject* parent = nullptr);

    // The connected context; nothing when this opener is gone meanwhile. Raises the AppError of a
    // missing connection, a refused link or a failed request.
    QCoro::Task<std::optional<fhir::FhirTreatmentSession>> open(QString link);

private:
    // Adopts the link's base URL when only its path differs from the configured one.
    QCoro::Task<> adoptLinkBaseUrl(QString link);

    const core::Logger m_log;
    core::CoreSettingsController* const m_settings;
    fhir::FhirSession* const m_fhir;
};

} // namespace vexo::forms
