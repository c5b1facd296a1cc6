#pragma once

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

#include "core/fhir/fhir_treatment_session.h"
#include "core/logger.h"
#include "modules/forms/gdt_patient_session.h"
#include "modules/forms/vexoform_result.h"
#include "platform/coro.h"

namespace vexo::fhir {
class FhirSession;
}

namespace vexo::gdt {
class MountTable;
}

namespace vexo::platform {
class Clock;
class FileWorker;
} // namespace vexo::platform

namespace vexo::forms {

// Sends a form job's result to whom asked for it: a FHIR document (and changed contact data) into the
// treatment context, or the GDT answer file into the import folder; a request ended without a result
// gets its closing record. Says in the log what became of the form.
class FormResultDelivery {
public:
    // importDir: where GDT answers go. fhir: the one session with the practice system; none: FHIR
    // contexts are not answered.
    FormResultDelivery(QString importDir, std::shared_ptr<platform::FileWorker> files,
                       std::shared_ptr<const platform::Clock> clock,
                       std::shared_ptr<const gdt::MountTable> mounts, fhir::FhirSession* fhir,
                       core::Logger log);

    QCoro::Task<> deliver(QString key, VexoformResult result, std::optional<GdtPatientSession> gdt,
                          std::optional<fhir::FhirTreatmentSession> treatment) const;
    // The closing record of a GDT request that ends without a result; a failure is logged.
    QCoro::Task<> cancel(GdtPatientSession session) const;

private:
    const QString m_importDir;
    const std::shared_ptr<platform::FileWorker> m_files;
    const std::shared_ptr<const platform::Clock> m_clock;
    const std::shared_ptr<const gdt::MountTable> m_mounts;
    fhir::FhirSession* const m_fhir;
    const core::Logger m_log;
};

} // namespace vexo::forms
