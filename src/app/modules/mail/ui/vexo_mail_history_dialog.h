#pragma once

#include <QDialog>
#include <QList>

#include <functional>
#include <optional>

#include "modules/mail/email_history_db.h"
#include "platform/coro.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QStackedWidget;
class QTableWidget;

namespace vexo::core::ui::shell {
class MessageBar;
}
namespace vexo::platform {
class DialogService;
}
namespace vexo::mail {
class VexoMailController;
}

namespace vexo::mail::ui {

// "E-Mail ID bearbeiten": the typed key, trimmed; none when cancelled.
class MailHistoryKeyDialog : public QDialog {
    Q_OBJECT
public:
    explicit MailHistoryKeyDialog(const QString& key, QWidget* parent = nullptr);
    const std::optional<QString>& result() const { return m_result; }

private:
    QLineEdit* m_field = nullptr;
    std::optional<QString> m_result;
};

// "VexoMail Download-Historie": the recorded mails, searchable; a row's key can be changed or the row
// removed (its mail then comes again), or the whole history emptied.
class VexoMailHistoryDialog : public QDialog {
    Q_OBJECT
public:
    VexoMailHistoryDialog(VexoMailController& controller, platform::DialogService& dialogs,
                          QWidget* parent = nullptr);

    // "DD.MM.YYYY HH:MM" when the text is a date-time, else the text as stored; "-" for an empty mail
    // date, nothing for an empty processed time.
    static QString formatTime(const QString& stored, bool mailDate);

    QCoro::Task<> load();
    QCoro::Task<> editRow(QString key);
    QCoro::Task<> deleteRow(QString key);
    QCoro::Task<> resetAll();
    const QList<EmailHistoryRow>& rows() const { return m_rows; }
    bool isLoading() const { return m_loading; }

private:
    void showRows();

    VexoMailController& m_controller;
    platform::DialogService& m_dialogs;
    QList<EmailHistoryRow> m_rows;
    bool m_loading = true;
    int m_loadSerial = 0;
    QString m_search;
    QLineEdit* m_searchField = nullptr;
    QStackedWidget* m_stack = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_empty = nullptr;
    QProgressBar* m_progress = nullptr;
    core::ui::shell::MessageBar* m_messages = nullptr;
};

} // namespace vexo::mail::ui
