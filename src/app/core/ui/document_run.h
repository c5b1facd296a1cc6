#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/database/patient.h"
#include "core/fhir/fhir_patient.h"
#include "core/files/file_failures.h"
#include "core/logger.h"
#include "core/ui/documents/document_action_context.h"
#include "platform/coro.h"

namespace vexo::core::ui::documents {

// The runs the organizer and the mail inbox share over their listed files: the hand-overs to the
// practice system, the confirmed delete and the automatic patient assignment. Where a file and its
// sidecars are is the module's Source, the texts that differ are its Texts. A run ends quietly once
// the screen or the listing is gone; the screen's own runs of one kind go one at a time.
class DocumentRun {
public:
    // One listed file as the runs go by it.
    struct Document {
        QString name;        // in the listing
        QString displayName; // shown and handed over under
        QString patientId;   // "-" or blank: none
        QString lastName;
        QString firstName;
        QString dob;

        // A module's listed file (fileName, patientId, lastName, firstName, dob) under its shown name.
        template <typename File> static Document of(const File& file, QString displayName) {
            return {file.fileName, std::move(displayName), file.patientId,
                    file.lastName, file.firstName,         file.dob};
        }
    };

    // Where a module's files and their sidecars are.
    class Source {
    public:
        virtual ~Source() = default;
        // False once the listing went away; the other calls come only while it is there.
        virtual bool alive() const = 0;
        // The listed file of that name; none when it is not listed (any more).
        virtual std::optional<Document> find(const QString& name) const = 0;
        // The hand-overs; false when the file is not listed or did not go over (it then stays).
        virtual QCoro::Task<bool> sendGdt(QString name, QString patientId, QString user) = 0;
        virtual QCoro::Task<bool> sendFhir(QString name, vexo::fhir::FhirPatient patient, QString user) = 0;
        // Deletes the files with their sidecars and re-lists; the names that failed, with why.
        virtual QCoro::Task<files::FileFailures> discard(QStringList names, QString user) = 0;
        // A new listing, not waited for.
        virtual void relist() = 0;

        // The patient a file is assigned to lives in its sidecar with the names: the practice
        // system's names for it are taken over, and unassigned files can be assigned. Without, the
        // runs leave the sidecars as they are.
        virtual bool keepsPatients() const { return false; }
        // Writes the patient into the file's sidecar; false when that failed.
        virtual QCoro::Task<bool> assign(QString name, Patient patient, QString user);
        // The listed files without a patient that no assignment looked at yet.
        virtual std::vector<Document> unassigned() const { return {}; }
        // Notes that an assignment looked at the file; false when one did already.
        virtual bool lookAt(const QString& name);
    };

    // What a module says in its own words.
    struct Texts {
        Logger log;       // the module's own
        QString vanished; // the message before a name that left the listing; empty: skipped quietly
    };

    // Called per file handed over, or once (with no name) after a delete, while the screen is shown.
    using Done = std::function<void(const QString& name)>;

    DocumentRun(DocumentActionContext context, Source& source, Texts texts);

    // Runs step over the module's source, which goes with the run.
    static QCoro::Task<> over(DocumentActionContext context, std::unique_ptr<Source> source, Texts texts,
                              std::function<QCoro::Task<>(DocumentRun& run)> step);

    // The GDT hand-over: the patient id of a file without one is asked for; a cancelled question
    // skips the file. The listing is renewed at the end.
    QCoro::Task<> handOverGdt(QString user, QStringList names, Done onDone);
    // The FHIR hand-over: the practice-system patient is searched, and chosen in the resolve dialog
    // unless exactly one was found.
    QCoro::Task<> handOverFhir(QString user, QStringList names, Done onDone);
    // Deletes after the user confirmed.
    QCoro::Task<> remove(QString user, QStringList names, Done onDone);
    // Assigns local patients to unassigned files: exact matches at once, a partial match after the
    // user agreed. Each file is looked at once while it stays listed.
    QCoro::Task<> assignPatients(QString user);

    // The listed file of that name; a name that left the listing is reported in the module's words.
    std::optional<Document> listed(const QString& name) const;
    // Both the screen and the listing are still there.
    bool going() const;

private:
    // The local patient of a file and the names the hand-over goes by: the local patient's where it
    // has them, else the file's.
    struct ShownPatient {
        std::optional<Patient> local;
        QString lastName;
        QString firstName;
        QString dob;
    };
    ShownPatient shownPatient(const Document& document) const;
    // One listed file's step of a run; false ends the run (the screen or the listing went away).
    using Step = QCoro::Task<bool> (DocumentRun::*)(Document document, QString user, Done onDone);
    // The step for each name still listed; true when the run went through all of them.
    QCoro::Task<bool> eachListed(QStringList names, QString user, Done onDone, Step step);
    QCoro::Task<bool> handOverGdtFile(Document document, QString user, Done onDone);
    QCoro::Task<bool> handOverFhirFile(Document document, QString user, Done onDone);
    // The practice system's names go into the local patient and the file's sidecar.
    QCoro::Task<> takeOverNames(Patient local, vexo::fhir::FhirPatient patient, QString name, QString user);

    const DocumentActionContext m_context;
    Source& m_source;
    const Texts m_texts;
};

} // namespace vexo::core::ui::documents
