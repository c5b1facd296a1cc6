#pragma once

#include <QDialog>
#include <QTimer>

#include <memory>
#include <optional>

#include "core/logger.h"
#include "modules/documents/icd_catalog.h"
#include "platform/coro.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QStackedWidget;

namespace vexo::documents {

// "ICD-10 Katalog": searches the catalog as the user types (one search per 300 ms pause) and closes
// with the code of the row the user picks.
class IcdSearchDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDebounceMs = 300;

    // log: where the module's lines go (from the dialog that opens this one).
    IcdSearchDialog(std::unique_ptr<IcdCatalog> catalog, core::Logger log, QWidget* parent = nullptr);
    ~IcdSearchDialog() override;

    // The chosen code once the dialog was accepted.
    const std::optional<QString>& chosenCode() const { return m_code; }
    // Opens the catalog and shows the first rows; started by the constructor, awaitable for tests.
    QCoro::Task<> ready();
    QCoro::Task<> runSearch(QString text);
    QString errorText() const;
    QStringList resultLines() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<> initDb();
    void showState();

    const core::Logger m_log;
    std::unique_ptr<IcdCatalog> m_catalog;
    bool m_loading = true;
    QString m_error;
    QList<IcdCatalog::Row> m_rows;
    QTimer m_debounce;
    QString m_pending;
    std::optional<QString> m_code;
    std::shared_ptr<bool> m_initDone = std::make_shared<bool>(false);

    QStackedWidget* m_stack = nullptr;
    QLabel* m_errorLabel = nullptr;
    QLineEdit* m_searchField = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_empty = nullptr;
};

// Opens the dialog over parent; the chosen code, or none when cancelled.
QCoro::Task<std::optional<QString>> showIcdSearchDialog(QWidget* parent, std::unique_ptr<IcdCatalog> catalog,
                                                        core::Logger log);

} // namespace vexo::documents
