#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>

#include "platform/coro.h"

#include "core/app_logger.h"
#include "core/logger.h"

class QLineEdit;
class QTableView;
class QStackedWidget;
class QSortFilterProxyModel;

namespace vexo::platform {
class DialogService;
}

namespace vexo::core::ui::settings {

class LogTableModel;

// The log of one module (or "Alle"), newest first, with a search that filters in memory.
class LogViewerDialog : public QDialog {
    Q_OBJECT
public:
    LogViewerDialog(AppLogger* logs, QString module, platform::DialogService& dialogs, QWidget* parent,
                    Logger log);

    const QString& module() const { return m_module; }
    bool isLoading() const { return m_loading; }
    int shownCount() const;

    // Reads the entries again and keeps the search text.
    QCoro::Task<> reload();

Q_SIGNALS:
    void loaded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> clearClicked();
    void applySearch();
    void updateContent();

    AppLogger* const m_logs; // none: nothing to show
    const QString m_module;
    const Logger m_log; // a failed reading or clearing
    platform::DialogService& m_dialogs;
    bool m_loading = true;
    bool m_loadedOnce = false;
    QLineEdit* m_search = nullptr;
    QStackedWidget* m_stack = nullptr;
    QTableView* m_table = nullptr;
    LogTableModel* m_model = nullptr;
    QSortFilterProxyModel* m_proxy = nullptr;
};

} // namespace vexo::core::ui::settings
