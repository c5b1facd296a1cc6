#pragma once

#include <QWidget>

#include <array>
#include <memory>

#include "core/app_context.h"
#include "core/ui/documents/document_screen.h"
#include "core/ui/documents/document_table_view.h"
#include "core/ui/patients/patient_snapshot.h"
#include "modules/documents/doku_actions.h"
#include "modules/documents/doku_list_model.h"
#include "modules/documents/vexo_docs_controller.h"

class QLabel;
class QPushButton;

namespace vexo::documents {

// The VexoDocs tab: the documents of the active inbox in a sortable list with a selection that
// survives every re-listing, the action bar and the shortcuts' triggers.
class VexoDocsScreen : public core::ui::documents::DocumentScreen {
    Q_OBJECT
public:
    VexoDocsScreen(const core::AppContext& context, VexoDocsController& controller,
                   QWidget* parent = nullptr);
    ~VexoDocsScreen() override;

    void triggerMove() override;
    void triggerFhirExport() override;
    void triggerGdtExport() override;
    void triggerMoveToPvs();
    void triggerRename();
    void triggerDelete();

    DokuListModel& model() { return *m_model; }
    // True while rows for a change other than a listing (the first rows, the patient table, the name
    // switches) are being made on the worker: the list shows the rows it had until they come.
    bool rowsPending() const { return m_remaking; }
    // A click on a row's patient id: "Patienten-ID ändern", written to the document's .meta.
    QCoro::Task<> editId(QString fileName);
    // A row's "In Datenbank speichern": the patient stored, its id written to the document's .meta.
    QCoro::Task<> storePatient(DokuRow row);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // What rows are made from: the listing, the patient table and the name switches of the settings.
    struct Shown {
        quint64 listing = 0;
        std::shared_ptr<core::ui::patients::PatientSnapshot> patients;
        std::array<bool, 4> flags{};
        friend bool operator==(const Shown&, const Shown&) = default;
    };

    void rebuild();
    // What rows made now would be made from.
    Shown current();
    // Has the rows made anew on the worker when what they are made from is no longer what they show.
    void followData();
    // Makes the rows of the listed documents on the worker and shows them unless a listing came
    // meanwhile (it brought its own); then looks again.
    QCoro::Task<> remakeRows(Shown basis);
    // The maker of rows from documents: on the worker, with that table, settings and order.
    static VexoDocsController::RowMaker
    makerFor(std::shared_ptr<core::ui::patients::PatientSnapshot> patients, VexoDocsSettings settings,
             std::pair<QString, bool> order);
    // Shows rows made in that order (sort column, direction; any other is put right).
    void showRows(std::vector<DokuRow> rows, const std::pair<QString, bool>& order);
    // One document's row; patients is the patient table or its snapshot's index (none: no table).
    template <typename Table>
    static DokuRow makeRow(const DokuFile& file, const VexoDocsSettings& settings, const Table* patients);
    // What the next listing makes its rows with: the patient table as it is now, the settings, the order.
    VexoDocsController::RowMaker rowMaker();
    void updateBar();
    // The patient column as wide as its names on one line, as far as the file names leave room.
    void fitPatientColumn();
    // A digest of what the shown rows' name columns hold, in their order: the columns are fitted again
    // when it changes.
    size_t shownTexts() const;
    // The folder line, and the message bar when the inbox can no longer (or again) be looked into.
    void showFolderProblem();
    void openSettings();
    // Drops names no listed document carries; true when something is left.
    bool cleanGhostSelections();
    void onCellClicked(const QModelIndex& index);
    void showErrorWithLog(const QString& text);
    void onRowAction(int row, const QString& action);
    QList<core::ui::documents::DocumentTableView::Action> rowActions(int row) const;
    // Opens the document for viewing and ticks it.
    void openDocument(const QString& name);
    void openDiagnoses(const QString& fileName);
    void openRename(const QString& fileName);

    VexoDocsController& m_controller;
    const core::Logger m_log;
    DokuListModel* m_model = nullptr;
    QLabel* m_folderLine = nullptr;
    QLabel* m_modeLine = nullptr;
    QPushButton* m_arztButton = nullptr;
    QPushButton* m_personalButton = nullptr;
    QPushButton* m_moveButton = nullptr;
    QPushButton* m_pvsButton = nullptr;
    QPushButton* m_fhirButton = nullptr;
    QPushButton* m_gdtButton = nullptr;
    QPushButton* m_renameButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
    bool m_matchPending = false;
    QString m_toldProblem;
    std::shared_ptr<core::ui::patients::PatientSnapshot> m_patients;
    // The order, patient table and switches the rows of the running listing are made with.
    std::pair<QString, bool> m_madeOrder;
    Shown m_made;
    bool m_awaitingRows = false;
    bool m_remaking = false;
    size_t m_fittedTexts = 0;
    // What the shown rows were made from.
    Shown m_shown;
};

} // namespace vexo::documents
