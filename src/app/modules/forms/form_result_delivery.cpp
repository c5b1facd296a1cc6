/*
 * Sends a form result along the first route that fits: the FHIR context, then the GDT answer file,
 * and a mere log line when there is neither. The transfer objects are built for each call, so
 * deliver and cancel share only the const members. An error while writing the result reaches the
 * caller, whereas a failed contact update or closing record is only logged.
 */
#include "modules/forms/form_result_delivery.h"

#include "core/fhir/fhir_transfer.h"
#include "modules/forms/gdt_transfer_adapter.h"
#include "platform/app_error.h"

namespace vexo::forms {

FormResultDelivery::FormResultDelivery(QString importDir, std::shared_ptr<platform::FileWorker> files,
                                       std::shared_ptr<const platform::Clock> clock,
                                       std::shared_ptr<const gdt::MountTable> mounts, fhir::FhirSession* fhir,
                                       core::Logger log)
    : m_importDir(std::move(importDir))
    , m_files(std::move(files))
    , m_clock(std::move(clock))
    , m_mounts(std::move(mounts))
    , m_fhir(fhir)
    , m_log(std::move(log)) {}

QCoro::Task<> FormResultDelivery::deliver(QString key, VexoformResult result,
                                          std::optional<GdtPatientSession> gdt,
                                          std::optional<fhir::FhirTreatmentSession> treatment) const {
    // The coroutine keeps its own copy, so the log lines after an await do not reach through this
    // object.
    const core::Logger log = m_log;
    // Both are needed: a treatment without a FhirSession falls through to the GDT route, or to the
    // plain log line.
    if (treatment && m_fhir) {
        fhir::T2medFhirTransfer transfer(*m_fhir);
        // If this throws, deliver ends here and the contact data are not sent either.
        QCoro::Task<> writing = transfer.writeResult(*treatment, result);
        co_await std::move(writing);
        log.note(result.printOnly
                     ? QStringLiteral("Formular ") + key + QStringLiteral(" zum Drucken geöffnet.")
                     : QStringLiteral("Formular ") + key +
                           QStringLiteral(" verarbeitet und als FHIR-Dokument zurückgeschrieben."));
        // Contact data go out only with a real document and only if there are some; one phone
        // number with an empty e-mail is enough.
        if (result.printOnly || (result.phones.isEmpty() && result.email.isEmpty()))
            co_return;
        try {
            QCoro::Task<bool> updating =
                transfer.updatePatientPhonesFromMap(treatment->patient.id, result.phones, result.email,
                                                    treatment->baseUrl, treatment->accessToken);
            if (co_await std::move(updating))
                log.note(QStringLiteral("Geänderte oder neue Kontaktdaten (Telefon/E-Mail) "
                                        "erfolgreich in T2med Stammdaten gespeichert."));
        } catch (const std::exception& e) {
            // The form is in the practice system already; a refused contact update ends the job normally.
            QString text = platform::errorText(e);
            // The text may carry this prefix already, and it must not stand there twice.
            if (!text.startsWith(QLatin1String("Fehler beim Kontakt-Update: ")))
                text.prepend(QStringLiteral("Fehler beim Kontakt-Update: "));
            log.error(text);
        }
        // Ends the FHIR route, so that the same result is not written as a GDT answer too.
        co_return;
    }
    if (gdt) {
        GdtTransferAdapter adapter(m_importDir, m_files, m_clock, m_mounts,
                                   GdtTransferAdapter::kDefaultReadyLimit, log);
        // Print-only results take this way as well; the adapter receives the flag inside result.
        QCoro::Task<> writing = adapter.writeResult(result, *gdt);
        co_await std::move(writing);
        log.note(
            result.printOnly
                ? QStringLiteral("Formular ") + key + QStringLiteral(" zum Drucken geöffnet (GDT beendet).")
                : QStringLiteral("Formular ") + key + QStringLiteral(" verarbeitet und als GDT ausgegeben."));
        co_return;
    }
    // With no context to answer, nothing is sent and the log line is the only trace.
    log.note(result.printOnly
                 ? QStringLiteral("Formular ") + key + QStringLiteral(" lokal zum Drucken geöffnet.")
                 : QStringLiteral("Formular ") + key +
                       QStringLiteral(" im kontextfreien Tablet-Test verarbeitet."));
}

// Catches the error itself, so a closing record that cannot be written does not stop the caller
// from ending the request.
QCoro::Task<> FormResultDelivery::cancel(GdtPatientSession session) const {
    const core::Logger log = m_log;
    try {
        GdtTransferAdapter adapter(m_importDir, m_files, m_clock, m_mounts,
                                   GdtTransferAdapter::kDefaultReadyLimit, log);
        QCoro::Task<> writing = adapter.writeCancellation(session);
        co_await std::move(writing);
    } catch (const std::exception& e) {
        log.warn(QStringLiteral("Fehler beim Erstellen der Abbruch-GDT: ") + platform::errorText(e));
    }
}

} // namespace vexo::forms
