#pragma once

#include <QList>
#include <QModelIndex>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/app_context.h"
#include "core/database/app_user.h"
#include "core/ui/shell/message_bar.h"
#include "modules/phone/transcript.h"
#include "modules/phone/ui/transcript_row_delegate.h"
#include "modules/phone/ui/varodozed_actions.h"
#include "platform/coro.h"

class QAbstractScrollArea;
class QBoxLayout;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vexo::platform {
class UrlLauncher;
}

namespace vexo::phone {
class VarodozedController;
}

namespace vexo::phone::ui {

// The phone module's screen: the transcripts in the views "Unerledigt" and "Erledigt", filtered by
// assignee, and the selected one with its notes and every action on it.
class VarodozedUI : public QWidget {
    Q_OBJECT
public:
    enum class View { Open = 0, Done = 1 };
    enum class StatusChoice { None, InProgress, Assign, Priority, Done };

    static constexpr double kDefaultSplit = 0.35;
    static constexpr int kMinListWidth = 250;
    static constexpr int kMinDetailWidth = 300;
    static constexpr int kDividerWidth = 16;

    // launcher opens "tel:" links.
    VarodozedUI(VarodozedController& controller, const core::AppContext& context,
                platform::UrlLauncher& launcher, QWidget* parent = nullptr);
    ~VarodozedUI() override;

    VarodozedActions& actions() { return m_actions; }

    // The list width and the detail width for the available width and split ratio. readableList: what
    // the list needs to show number, phone and time whole; it gets that beyond the ratio as long as the
    // detail keeps its minimum.
    static std::pair<int, int> paneWidths(int width, double ratio, int readableList = 0);
    // The split ratio after the divider was dragged by dx.
    static double draggedRatio(double ratio, int dx, int width);
    // The transcripts of the view that pass the assignee filter ("Alle", "Nicht zugewiesen" or a name).
    static QList<Transcript> visibleTranscripts(const QList<Transcript>& all, View view,
                                                const QString& filter);
    static bool passes(const Transcript& transcript, View view, const QString& filter);
    static QString statusOf(StatusChoice choice);

    View view() const { return m_view; }
    void setView(View view);
    const QString& assigneeFilter() const { return m_filter; }
    void setAssigneeFilter(const QString& filter);
    double splitRatio() const { return m_ratio; }
    QList<Transcript> visible() const;

    QCoro::Task<> applyStatusChoice(QString transcriptId, StatusChoice choice);
    QCoro::Task<> assignSelected();
    QCoro::Task<> editPatientId(QString transcriptId);
    void submitNote();
    QCoro::Task<> deleteTranscriptDialog(QString transcriptId);
    void showMessage(const QString& text, core::ui::shell::MessageBar::Kind kind, int durationMs = 4000);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The parts of the screen, built once by the constructor in this order.
    QHBoxLayout* buildHeader();
    QWidget* buildListPane();
    QWidget* buildTranscriptTable();
    void buildDetailPane();
    QHBoxLayout* buildDetailHeading();
    QWidget* buildStatusButtons();
    QBoxLayout* buildHandOverRow();
    void buildNotes(QVBoxLayout* column);
    void buildSplitter(QWidget* listPane);

    void rebuild();
    void rebuildFilter();
    void rebuildList();
    TranscriptListModel::Row rowFor(const Transcript& transcript, const QString& selected) const;
    void rebuildDetail();
    void showFolderProblem();
    void layoutHeadings();
    void applyPaneWidths();
    void fitTextAreas();
    void fitHeading();
    void select(const QString& id);
    void openStatusMenu(const QString& id, const QPoint& anchor);
    void rowPartClicked(const QString& id, TranscriptRowDelegate::Part part, const QPoint& anchor);
    // The acting parts of a row as a menu under it (keyboard and right click).
    void showRowMenu(const QModelIndex& index);
    void call(const QString& number);
    QString userName() const;
    bool signedIn() const;
    QCoro::Task<> setStatus(QString id, QString status, std::optional<QString> assignee);

    VarodozedController& m_controller;
    core::AppContext m_context;
    platform::UrlLauncher& m_launcher;
    VarodozedActions m_actions;

    View m_view = View::Open;
    QString m_filter = QStringLiteral("Alle");
    double m_ratio = kDefaultSplit;

    QPushButton* m_openView = nullptr;
    QPushButton* m_doneView = nullptr;
    QComboBox* m_filterBox = nullptr;
    QSplitter* m_splitter = nullptr;
    QStackedWidget* m_listStack = nullptr;
    QLabel* m_folderProblem = nullptr;
    QLabel* m_emptyLabel = nullptr;
    QString m_awayCurrent; // the list's current row while the keyboard is elsewhere
    QWidget* m_headingRow = nullptr;
    QList<QLabel*> m_headings;
    int m_rowLines = 0; // the lines of text a row of the list holds at its width
    QString m_toldProblem;
    TranscriptListModel* m_rows = nullptr;
    TranscriptRowDelegate* m_rowDelegate = nullptr;
    QListView* m_list = nullptr;
    QStackedWidget* m_detailStack = nullptr;
    QLabel* m_heading = nullptr;
    QLabel* m_headingIcon = nullptr;
    QWidget* m_statusButtons = nullptr;
    QBoxLayout* m_handOver = nullptr; // the hand-over buttons: one line, or two in a narrow detail
    QPlainTextEdit* m_text = nullptr;
    QLabel* m_textCut = nullptr;
    QString m_shownText; // the transcript text m_text was filled from
    QVBoxLayout* m_notesLayout = nullptr;
    QAbstractScrollArea* m_notesScroll = nullptr;
    QLineEdit* m_noteInput = nullptr;
    core::ui::shell::MessageBar* m_ownMessages = nullptr;
    bool m_applyingWidths = false;
    // What the list shows: when none of it changed, only the rows of the selection are touched.
    struct ShownList {
        quint64 revision = 0;
        View view = View::Open;
        QString filter;
        bool operator==(const ShownList&) const = default;
    };
    std::optional<ShownList> m_shownList;
    QString m_shownSelection;
};

} // namespace vexo::phone::ui
