#pragma once

#include <QList>
#include <QUrl>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

#include "core/app_context.h"
#include "core/ui/documents/document_screen.h"
#include "core/ui/documents/document_table_view.h"
#include "core/ui/patients/patient_snapshot.h"
#include "core/ui/shell/message_bar.h"
#include "modules/mail/ui/mail_actions.h"
#include "modules/mail/ui/mail_list_model.h"
#include "modules/mail/vexo_mail_controller.h"

class QCheckBox;
class QFont;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vexo::platform {
class UrlLauncher;
}

namespace vexo::mail::ui {

// The VexoMail tab: the files of every inbox folder in a sortable list with a selection (by name) that
// survives every re-listing, the action bar, the manual check and the module's log lines.
class VexoMailScreen : public core::ui::documents::DocumentScreen {
    Q_OBJECT
public:
    // mailOpener opens mailto: links.
    VexoMailScreen(const core::AppContext& context, VexoMailController& controller,
                   platform::UrlLauncher& mailOpener, QWidget* parent = nullptr);
    ~VexoMailScreen() override;

    void triggerGdtExport() override;
    void triggerFhirExport() override;
    void triggerArchive();
    void triggerRename();
    void triggerDelete();
    void checkNow();

    MailListModel& model() { return *m_model; }
    // True while rows for a change other than a listing (the first rows, the patient table, the name
    // switches) are being made on the worker: the list shows the rows it had until they come.
    bool rowsPending() const { return m_remaking; }

    // "mailto:" with the percent-encoded address of the sender text (the part in angle brackets when
    // there is one); empty when the text holds no address.
    static QUrl mailtoUrl(const QString& sender);
    // The "Von" column's width for these senders at the given font.
    static int senderColumnWidth(const QList<EmailFile>& files, const QFont& font);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Rows a listing made on the worker, waiting for the screen's rebuild.
    struct Made {
        std::vector<MailRow> rows;
        std::pair<QString, bool> order; // the sort column and direction they come in
        int senderWidth = 0;
        // What they were made from: the listed files, the patient table, the name switches.
        QList<EmailFile> files;
        std::shared_ptr<core::ui::patients::PatientSnapshot> patients;
        std::array<bool, 4> flags{};
    };
    // What the shown rows were made from.
    struct Shown {
        QList<EmailFile> files;
        std::shared_ptr<core::ui::patients::PatientSnapshot> patients;
        std::array<bool, 4> flags{}; // the name switches of the settings
    };

    // The screen's parts from top to bottom, each made once by the constructor.
    QHBoxLayout* buildHeader();
    QWidget* buildAccountNotice();
    QWidget* buildCertificateNotice();
    QHBoxLayout* buildSelectionLine();
    QWidget* buildTable();
    QHBoxLayout* buildActionBar();
    // The log panel's toggle and view.
    void buildLog(QVBoxLayout& layout);

    void rebuild();
    // Shows the rows made on the worker, unless they are of files listed before the last listing
    // (which brought its own).
    void showMade();
    // Has the rows made anew on the worker when what they are made from is no longer what they show.
    void followData();
    // Makes the rows of the listed files on the worker, shows them, then looks again.
    QCoro::Task<> remakeRows();
    // The name switches of the settings.
    std::array<bool, 4> nameFlags() const;
    // Shows rows made in that order (sort column, direction; any other is put right).
    void showRows(std::vector<MailRow> rows, const std::pair<QString, bool>& order);
    // One file's row; patients is the patient table or its snapshot's index (none: no table).
    template <typename Table>
    static MailRow makeRow(const EmailFile& file, const VexoMailSettings& settings, const Table* patients);
    // What the next listing makes its rows with: the patient table as it is now, the settings, the order.
    VexoMailController::ListingWork listingWork();
    void updateBar();
    // The sender column as wide as wanted, as far as the window leaves room.
    void fitSenderColumn(int wanted);
    void updateLogs();
    void openSettings();
    // The line over the list while no account is set up or an account's password is missing.
    void showAccountNotice();
    // The message bar, once, for a check that could not look everywhere or an inbox folder gone.
    void tellProblems();
    void onCellClicked(const QModelIndex& index);
    void onRowAction(int row, const QString& action);
    QList<core::ui::documents::DocumentTableView::Action> rowActions(int row) const;
    QCoro::Task<> renameFile(QString name);
    QCoro::Task<> reviewCertificate();
    QCoro::Task<> editId(QString name);
    QCoro::Task<> storePatient(EmailFile file);
    void startRun(const QString& run, QStringList names, bool selectionRun);

    VexoMailController& m_controller;
    const core::Logger m_log;
    platform::UrlLauncher& m_mailOpener;
    MailListModel* m_model = nullptr;
    QPushButton* m_checkButton = nullptr;
    QProgressBar* m_checkProgress = nullptr;
    QWidget* m_accountNotice = nullptr;
    QLabel* m_accountLine = nullptr;
    QWidget* m_certificateNotice = nullptr;
    QLabel* m_certificateLine = nullptr;
    QPushButton* m_certificateButton = nullptr;
    QLabel* m_inboxLine = nullptr;
    QCheckBox* m_allBox = nullptr;
    QPushButton* m_allButton = nullptr;
    QPushButton* m_archiveButton = nullptr;
    QPushButton* m_fhirButton = nullptr;
    QPushButton* m_gdtButton = nullptr;
    QPushButton* m_renameButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QToolButton* m_logToggle = nullptr;
    QPlainTextEdit* m_logView = nullptr;
    std::shared_ptr<core::ui::patients::PatientSnapshot> m_patients;
    std::optional<Made> m_made;
    bool m_remaking = false;
    Shown m_shown;
    quint64 m_toldCheck = 0;
    int m_senderWidth = 0;
    QStringList m_toldFolders;
};

} // namespace vexo::mail::ui
