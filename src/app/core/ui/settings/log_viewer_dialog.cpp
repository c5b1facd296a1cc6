#include "core/ui/settings/log_viewer_dialog.h"
#include "core/ui/shell/app_style.h"
#include "core/ui/shell/dialog_parts.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/detach.h"
#include "core/module_theme.h"
#include "platform/dialog_service.h"

namespace vexo::core::ui::settings {

class LogTableModel : public QAbstractTableModel {
public:
    enum Column { Timestamp, Module, User, Message, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    void setEntries(QList<LogEntry> entries) {
        beginResetModel();
        m_entries = std::move(entries);
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : m_entries.size();
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : ColumnCount;
    }

    // The header row is not shown, but a screen reader names the columns by it.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return QAbstractTableModel::headerData(section, orientation, role);
        switch (section) {
        case Timestamp:
            return QStringLiteral("Zeit");
        case Module:
            return QStringLiteral("Modul");
        case User:
            return QStringLiteral("Benutzer");
        case Message:
            return QStringLiteral("Meldung");
        }
        return {};
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= m_entries.size())
            return {};
        const LogEntry& e = m_entries.at(index.row());
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
            switch (index.column()) {
            case Timestamp:
                return e.timestamp;
            case Module:
                return e.module;
            case User:
                return e.user;
            case Message:
                return e.message;
            }
        }
        if (role == Qt::FontRole && index.column() == User) {
            QFont f;
            f.setBold(true);
            return f;
        }
        if (role == Qt::FontRole && index.column() == Timestamp) {
            return shell::AppStyle::smallPrint(QFont());
        }
        if (role == Qt::ForegroundRole && index.column() == Timestamp)
            return ModuleTheme::byIndex(0).mutedText; // the "muted" role's colour
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::AlignLeft | Qt::AlignTop);
        return {};
    }

private:
    QList<LogEntry> m_entries;
};

namespace {

// Shows an entry when its message, module, time stamp or user contains the search text, ignoring case.
class LogFilterModel : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void setNeedle(const QString& needle) {
        m_needle = needle.toLower();
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        if (m_needle.isEmpty())
            return true;
        for (int c = 0; c < LogTableModel::ColumnCount; ++c) {
            const QString text = sourceModel()->index(row, c, parent).data().toString().toLower();
            if (text.contains(m_needle))
                return true;
        }
        return false;
    }

private:
    QString m_needle;
};

} // namespace

LogViewerDialog::LogViewerDialog(AppLogger* logs, QString module, platform::DialogService& dialogs,
                                 QWidget* parent, Logger log)
    : QDialog(parent)
    , m_logs(logs)
    , m_module(std::move(module))
    , m_log(std::move(log))
    , m_dialogs(dialogs) {
    setObjectName(QStringLiteral("logViewerDialog"));
    setModal(true);
    setWindowTitle(m_module + QStringLiteral(" Logs"));

    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_FileDialogDetailedView).pixmap(20, 20));
    auto* title = new QLabel(m_module + QStringLiteral(" Logs"), this);
    title->setProperty("role", QStringLiteral("title"));

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(QStringLiteral("Logs durchsuchen..."));
    m_search->setClearButtonEnabled(true);
    m_search->setAccessibleName(QStringLiteral("Logs durchsuchen"));
    m_search->setMinimumWidth(260);

    auto* refresh = new QToolButton(this);
    refresh->setObjectName(QStringLiteral("refreshButton"));
    refresh->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    refresh->setToolTip(QStringLiteral("Aktualisieren"));
    refresh->setAccessibleName(QStringLiteral("Aktualisieren"));

    auto* header = new QHBoxLayout;
    header->addWidget(icon);
    header->addWidget(title);
    header->addStretch();
    header->addWidget(m_search);
    header->addWidget(refresh);

    auto* loading = new QProgressBar(this);
    loading->setObjectName(QStringLiteral("loadingIndicator"));
    loading->setRange(0, 0);
    loading->setTextVisible(false);
    loading->setMaximumWidth(240);
    auto* loadingPage = new QWidget(this);
    auto* loadingLayout = new QVBoxLayout(loadingPage);
    loadingLayout->addStretch();
    loadingLayout->addWidget(loading, 0, Qt::AlignCenter);
    loadingLayout->addStretch();

    auto* empty = new QLabel(QStringLiteral("Keine Logs gefunden."), this);
    empty->setObjectName(QStringLiteral("emptyLabel"));
    empty->setAlignment(Qt::AlignCenter);

    m_model = new LogTableModel(this);
    auto* proxy = new LogFilterModel(this);
    proxy->setSourceModel(m_model);
    m_proxy = proxy;

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("logTable"));
    m_table->setAccessibleName(QStringLiteral("Protokolleinträge"));
    m_table->setModel(m_proxy);
    m_table->setShowGrid(false);
    m_table->setWordWrap(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(LogTableModel::Message, QHeaderView::Stretch);
    m_table->setColumnWidth(LogTableModel::Timestamp, 150);
    m_table->setColumnWidth(LogTableModel::Module, 120);
    m_table->setColumnWidth(LogTableModel::User, 110);
    m_table->setColumnHidden(LogTableModel::Module, m_module != QLatin1String(AppLogger::kAllModules));
    // The message text can be copied, as staff often pass it on to support.
    auto* copy = new QShortcut(QKeySequence::Copy, m_table);
    connect(copy, &QShortcut::activated, this, [this]() {
        const QModelIndexList rows = m_table->selectionModel()->selectedRows(LogTableModel::Message);
        QStringList lines;
        for (const QModelIndex& i : rows)
            lines << i.data().toString();
        if (!lines.isEmpty())
            m_dialogs.setClipboardText(lines.join(QLatin1Char('\n')));
    });

    m_stack = new QStackedWidget(this);
    m_stack->addWidget(loadingPage);
    m_stack->addWidget(empty);
    m_stack->addWidget(m_table);
    m_stack->setMinimumSize(420, 200);

    auto* clear = new QPushButton(QStringLiteral("Logs leeren"), this);
    clear->setObjectName(QStringLiteral("clearButton"));
    clear->setProperty("role", QStringLiteral("destructive"));
    auto* close = new QPushButton(QStringLiteral("Schließen"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setDefault(true);
    auto* actions = new QHBoxLayout;
    actions->addWidget(clear);
    actions->addStretch();
    actions->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(m_stack);
    layout->addLayout(actions);

    connect(m_search, &QLineEdit::textChanged, this, [this]() { applySearch(); });
    connect(refresh, &QToolButton::clicked, this, [this]() { detach(reload(), m_log); });
    connect(clear, &QPushButton::clicked, this, [this]() { detach(clearClicked(), m_log); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    updateContent();
    shell::fitToScreen(this, QSize(1030, 700));
}

void LogViewerDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_loadedOnce) {
        m_loadedOnce = true;
        detach(reload(), m_log);
    }
}

int LogViewerDialog::shownCount() const {
    return m_proxy->rowCount();
}

QCoro::Task<> LogViewerDialog::reload() {
    QPointer<LogViewerDialog> self(this);
    m_loading = true;
    updateContent();
    QList<LogEntry> entries;
    if (m_logs)
        entries = co_await m_logs->getLogs(m_module);
    if (!self)
        co_return;
    m_model->setEntries(std::move(entries));
    applySearch();
    m_loading = false;
    updateContent();
    Q_EMIT loaded();
}

QCoro::Task<> LogViewerDialog::clearClicked() {
    QPointer<LogViewerDialog> self(this);
    platform::ConfirmRequest request;
    request.title = QStringLiteral("Logs leeren?");
    request.text = QStringLiteral("Möchten Sie die Logs wirklich unwiderruflich löschen?");
    request.cancelText = QStringLiteral("Abbrechen");
    request.acceptText = QStringLiteral("Leeren");
    request.destructive = true;
    const bool yes = co_await m_dialogs.confirm(this, request);
    if (!self || !yes)
        co_return;
    if (m_logs)
        co_await m_logs->clearLogs(m_module);
    if (self)
        co_await self->reload();
}

void LogViewerDialog::applySearch() {
    static_cast<LogFilterModel*>(m_proxy)->setNeedle(m_search->text());
    updateContent();
}

void LogViewerDialog::updateContent() {
    if (m_loading)
        m_stack->setCurrentIndex(0);
    else
        m_stack->setCurrentIndex(m_proxy->rowCount() == 0 ? 1 : 2);
}

} // namespace vexo::core::ui::settings
