#pragma once

#include <QHeaderView>
#include <QString>

#include <optional>

#include "core/database/patient.h"
#include "core/ui/documents/document_action_context.h"
#include "core/ui/documents/document_list_model.h"
#include "core/ui/documents/document_table_view.h"
#include "core/ui/patients/add_patient_dialog.h"
#include "platform/coro.h"

// What the organizer's and the mail inbox's screens build alike around their document lists.
namespace vexo::core::ui::documents {

// The list of a document screen over its model: the buttons in the shared columns, the file name
// column taking the room that is left, the buttons described to a screen reader, and "select all"
// ticking every listed file.
template <typename Row>
DocumentTableView* makeDocumentTable(DocumentListModel<Row>* model, DocumentTableView::Rows rows,
                                     const QString& objectName, const QString& accessibleName) {
    const DocumentColumns& columns = model->columns();
    auto* table = new DocumentTableView(
        model, {columns.store, columns.patient, columns.dob, columns.fileName}, std::move(rows));
    table->setObjectName(objectName);
    table->setAccessibleName(accessibleName);
    table->horizontalHeader()->setSectionResizeMode(columns.fileName, QHeaderView::Stretch);
    model->setButtonsDescription(
        [table](int row, int column) { return table->buttonsDescription(row, column); });
    QObject::connect(table, &DocumentTableView::selectAllRequested, model,
                     [model]() { model->setSelection(model->listedNames()); });
    return table;
}

// A row's "In Datenbank speichern": the shared dialog over the screen, which finds an existing patient
// or merges instead of duplicating, its messages on the screen's bar. The patient as stored; none when
// the dialog was left without saving.
QCoro::Task<std::optional<Patient>> storeDocumentPatient(const DocumentActionContext& context,
                                                         patients::AddPatientRequest request);

} // namespace vexo::core::ui::documents
