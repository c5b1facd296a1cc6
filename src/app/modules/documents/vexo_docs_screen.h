#pragma once

#include <QWidget>

#include <array>
#include <memory>

#include "core/app_context.h"
#include "core/ui/document_screen.h"
#include "core/ui/document_table_view.h"
#include "core/ui/patient_snapshot.h"
#include "modules/documents/doku_actions.h"
#include "modules/documents/doku_list_model.h"
#include "modules/documents/vexo_docs_controller.h"

class QLabel;
class QPushButton;

namespace vexo::documents {

// The VexoDocs tab: the documents of the active inbox in a sortable list with a selection that
// survives every re-listing, the action bar and the shortcuts' triggers.
class VexoDocsScreen : public core::ui::DocumentScreen {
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
    // A click on a row's patient id: "Patienten-ID ändern", written to the document's .meta.
    QCoro::Task<> editId(QString fileName);
    // A row's "In Datenbank speichern": the patient stored, its id written to the document's .meta.
    QCoro::Task<> storePatient(DokuRow row);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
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
    // The folder line, and the message bar when the inbox can no longer (or again) be looked into.
    void showFolderProblem();
    void openSettings();
    // Drops names no listed document carries; true when something is left.
    bool cleanGhostSelections();
    void onCellClicked(const QModelIndex& index);
    void showErrorWithLog(const QString& text);
    void onRowAction(int row, const QString& action);
    QList<core::ui::DocumentTableView::Action> rowActions(int row) const;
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
    // What the shown rows were made from.
    struct Shown {
        quint64 listing = 0;
        std::shared_ptr<core::ui::PatientSnapshot> patients;
        std::array<bool, 4> flags{}; // the name switches of the settings
    };
    std::shared_ptr<core::ui::PatientSnapshot> m_patients;
    // The order and the patient table the rows of the running listing are made with.
    std::pair<QString, bool> m_madeOrder;
    std::shared_ptr<core::ui::PatientSnapshot> m_madePatients;
    bool m_awaitingRows = false;
    Shown m_shown;
};

} // namespace vexo::documents
