#pragma once

#include "core/ui/documents/controller_documents.h"
#include "core/ui/documents/document_action_context.h"
#include "core/ui/documents/document_run.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

#include "modules/mail/email_file.h"
#include "platform/coro.h"

namespace vexo::mail {
class VexoMailController;
}

namespace vexo::mail::ui {

// What the runs need of the screen that starts them (the documents' shared context).
using MailActionContext = core::ui::documents::DocumentActionContext;

// The inbox screen's runs over a list of file names (a copy of the selection, or one row's name), and
// the inbox as the shared document runs see it: the files of every inbox folder with their sidecars,
// which carry the patient as the mail gave it.
// onDone is called per file handed over (hand-overs) or once at the end (archive, delete) while the
// screen is still shown.
class MailActions : public core::ui::documents::ControllerDocuments<VexoMailController> {
public:
    using Done = core::ui::documents::DocumentRun::Done;

    static QCoro::Task<> archive(MailActionContext context, VexoMailController& controller, QString user,
                                 QStringList names, Done onDone);
    static QCoro::Task<> remove(MailActionContext context, VexoMailController& controller, QString user,
                                QStringList names, Done onDone);
    static QCoro::Task<> exportToGdt(MailActionContext context, VexoMailController& controller, QString user,
                                     QStringList names, Done onDone);
    static QCoro::Task<> exportToFhir(MailActionContext context, VexoMailController& controller, QString user,
                                      QStringList names, Done onDone);

    // The first listed file of that name.
    static std::optional<EmailFile> listedFile(const VexoMailController& controller, const QString& name);

    explicit MailActions(VexoMailController& controller);

    std::optional<core::ui::documents::DocumentRun::Document> find(const QString& name) const override;
    QCoro::Task<bool> sendGdt(QString name, QString patientId, QString user) override;
    QCoro::Task<bool> sendFhir(QString name, fhir::FhirPatient patient, QString user) override;
};

} // namespace vexo::mail::ui
