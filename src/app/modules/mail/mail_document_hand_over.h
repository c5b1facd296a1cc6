#pragma once

#include <memory>

#include "modules/mail/mail_hand_over.h"

namespace vexo::core {
class CoreSettingsController;
}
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

namespace vexo::mail {

// The mail inbox's hand-over through the documents' shared one: a GDT record pointing at a copy in the
// file's own archive folder, or a DocumentReference in a treatment context (with a copy in the
// program's archive).
class MailDocumentHandOver final : public MailHandOver {
public:
    MailDocumentHandOver(std::shared_ptr<platform::FileWorker> files, core::CoreSettingsController& settings,
                         fhir::FhirSession* session, QString programArchive,
                         std::shared_ptr<const gdt::MountTable> mounts,
                         std::shared_ptr<const platform::Clock> clock);

    QCoro::Task<> writeGdt(HandOverDocument document, QString patientId, QString user) override;
    QCoro::Task<> writeFhir(HandOverDocument document, QString patientResourceId, QString user) override;

    // Delays in ms; tests shorten them.
    int unlockTimeoutMs = 10000;

private:
    std::shared_ptr<platform::FileWorker> m_files;
    core::CoreSettingsController& m_settings;
    fhir::FhirSession* m_session;
    QString m_programArchive;
    std::shared_ptr<const gdt::MountTable> m_mounts;
    std::shared_ptr<const platform::Clock> m_clock;
};

} // namespace vexo::mail
