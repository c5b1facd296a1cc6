#pragma once

#include <memory>

#include <QDialog>
#include <QList>
#include <QStringList>

#include "core/app_context.h"
#include "core/database/patient.h"
#include "core/ui/shell/row_actions_delegate.h"
#include "platform/coro.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTableView;
class QUrl;

namespace vexo::platform {
class UrlLauncher;
}

namespace vexo::core::ui::shell {
class MessageBar;
}

namespace vexo::core::ui::patients {

class PatientTableModel;

// "Patienten-Datenbank": the whole shared patient table, searchable and sortable, with editing,
// deletion, CSV import and export, and the reconciliation with the practice system.
class PatientManagerDialog : public QDialog {
    Q_OBJECT
public:
    // The choices of the sort menu, in menu order.
    static const QStringList& sortOptions();
    // The rows shown for a search text and a sort option.
    static QList<Patient> shownPatients(const QList<Patient>& patients, const QString& query,
                                        const QString& sortOption);
    // The address a row's link opens: "tel:" with digits and "+" only; "mailto:" with the address
    // percent-encoded, so patient data can never add headers or a body.
    static QUrl phoneUrl(const QString& phone);
    static QUrl mailUrl(const QString& email);

    PatientManagerDialog(const AppContext& context, std::shared_ptr<platform::UrlLauncher> urls,
                         QWidget* parent = nullptr);

    QCoro::Task<> importCsv();
    QCoro::Task<> exportCsv();
    QCoro::Task<> confirmDelete(Patient patient);
    void editPatient(const Patient& patient);

    shell::MessageBar* messageBar() const { return m_messages; }
    bool isImporting() const { return m_isImporting; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showRows();
    void setImporting(bool importing);
    QList<shell::RowActionsDelegate::Action> rowActions(int row) const;
    void runAction(int row, const QString& action);
    void runAction(const Patient& patient, const QString& action);
    // Enter on a row: the link of a phone or e-mail cell, otherwise the patient's edit dialog.
    void activateCurrent();
    void showRowMenu(const QPoint& at);
    bool onLinkText(const QModelIndex& index, const QPoint& at) const;

    AppContext m_context;
    const Logger m_log;
    std::shared_ptr<platform::UrlLauncher> m_urls;
    bool m_isImporting = false;

    QLineEdit* m_search;
    QComboBox* m_sort;
    QStackedWidget* m_actions;
    QStackedWidget* m_tableArea;
    PatientTableModel* m_model;
    QTableView* m_table;
    shell::MessageBar* m_messages;
};

// The reconciliation of the patient table with the practice system, over the parent.
void startPatientSync(QWidget* parent, const AppContext& context);

// Opens the manager (it deletes itself on close).
void showPatientManager(const AppContext& context, std::shared_ptr<platform::UrlLauncher> urls,
                        QWidget* parent);

} // namespace vexo::core::ui::patients
