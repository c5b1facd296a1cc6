/*
 * Builds the editor window around a PdfEditorController: preview, field list, formula rows and
 * mappings, opened once the template has been read after the first show. User input goes to the
 * controller's setters, and its changed() signal comes back to modelChanged(), which refreshes
 * results, fields and preview but recreates row cards and mapping boxes only when their structure
 * differs. m_editing marks a change typed by the user while it travels this loop, so the editor in
 * use is not replaced or overwritten. m_saved holds the state that closing compares against to
 * find unsaved edits.
 */
#include "modules/forms/editor/pdf_editor_ui.h"

#include "core/app_icons.h"
#include "core/detach.h"
#include "core/ui/shell/dialog_parts.h"
#include "modules/forms/editor/pdf_preview.h"
#include "modules/forms/forms_log.h"
#include "platform/app_error.h"
#include "platform/file_worker.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vexo::forms::editor {
namespace {

// Dynamic property that ties a widget to its field's index. eventFilter() handles only widgets
// that carry it.
const char* kFieldIndex = "fieldIndex";

// Created without a parent; the layout it is added to gives it one.
QLabel* label(const QString& text, const QString& role = QString()) {
    auto* l = new QLabel(text);
    l->setWordWrap(true);
    if (!role.isEmpty())
        l->setProperty("role", role);
    return l;
}

QPushButton* button(const QString& text, const QString& objectName, const QString& accessibleName,
                    const QString& toolTip = QString()) {
    auto* b = new QPushButton(text);
    b->setObjectName(objectName);
    b->setAccessibleName(accessibleName);
    if (!toolTip.isEmpty())
        b->setToolTip(toolTip);
    // Symbol buttons ("?") stay small beside the drop-downs they belong to.
    if (text.size() == 1) {
        b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        // The limit grows with the font: a font height of 16 gives 40 pixels.
        b->setMaximumWidth(b->fontMetrics().height() * 2 + 8);
    }
    return b;
}

// A small icon-only button; its name and tooltip say what it does.
QPushButton* iconButton(core::AppIcon icon, const QString& objectName, const QString& meaning) {
    // The empty text has size 0, so the branch for one-character buttons does not apply and the
    // size policy is set here.
    QPushButton* b = button(QString(), objectName, meaning, meaning);
    b->setIcon(core::appIcon(icon));
    b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return b;
}

// Qt does not re-evaluate property selectors of a style sheet when a property changes, so the
// widget is unpolished and polished again. The early return spares that work, as this runs for the
// field rows on model changes. An unset property reads as an empty string, so an empty state on a
// new widget does nothing.
void setState(QWidget* widget, const QString& state) {
    if (widget->property("state").toString() == state)
        return;
    widget->setProperty("state", state);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

} // namespace

// Builds the widgets and connections only; reading the template waits for the first showEvent().
// The field rows, row cards and mappings are filled in later by modelChanged().
PdfEditorUI::PdfEditorUI(QString pdfFile, PdfFormConfig config, std::shared_ptr<platform::FileWorker> files,
                         SaveCallback save, platform::DialogService* dialogs, core::Logger log,
                         QWidget* parent)
    : QWidget(parent)
    , m_config(std::move(config))
    , m_saveCallback(std::move(save))
    , m_dialogs(dialogs) {
    setObjectName(QStringLiteral("pdfEditor"));
    setAccessibleName(QStringLiteral("PDF Konfigurator"));
    setWindowTitle(QStringLiteral("PDF Konfigurator"));
    // Field rows: marked strongly when selected, lightly when hovered; colours from the palette.
    setStyleSheet(
        QStringLiteral("QFrame#fieldRow[state=\"selected\"] { background: palette(highlight); "
                       "color: palette(highlighted-text); border-radius: 4px; }"
                       "QFrame#fieldRow[state=\"hovered\"] { background: palette(midlight); "
                       "border-radius: 4px; }"
                       "QFrame#rowCard { border: 1px solid palette(mid); border-radius: 4px; }"
                       "QFrame#rowCard[state=\"active\"] { border: 2px solid palette(highlight); }"));
    // The controller keeps a reference to m_config, so mapping edits appear in this widget's own
    // copy immediately. pdfFile is copied, not moved, because the title below still needs it.
    m_controller = new PdfEditorController(m_config, pdfFile, std::move(files), std::move(log), this);

    auto* layout = new QVBoxLayout(this);
    auto* header = new QHBoxLayout;
    auto* icon = new QLabel;
    icon->setPixmap(style()->standardIcon(QStyle::SP_FileIcon).pixmap(24, 24));
    header->addWidget(icon);
    auto* title = label(QStringLiteral("PDF Konfigurator: ") + QFileInfo(pdfFile).fileName(),
                        QStringLiteral("heading"));
    title->setObjectName(QStringLiteral("editorTitle"));
    header->addWidget(title, 1);
    QPushButton* close = iconButton(core::AppIcon::Remove, QStringLiteral("closeButton"),
                                    QStringLiteral("Schließen ohne Speichern"));
    // The button says it closes without saving, so it does; Escape asks before edits are lost.
    connect(close, &QPushButton::clicked, this, [this]() {
        // Must be set before closing, because closeEvent() reads it to skip the question.
        m_discarding = true;
        QWidget::close();
    });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    header->addWidget(close);
    layout->addLayout(header);

    // Page 0 is the loading indicator and page 1 the editor; modelChanged() switches by these
    // numbers, so the order of the addWidget() calls matters.
    m_stack = new QStackedWidget;
    auto* progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("loadingIndicator"));
    progress->setAccessibleName(QStringLiteral("PDF wird geladen"));
    // An empty range makes the bar show activity without a percentage.
    progress->setRange(0, 0);
    auto* loadingPage = new QWidget;
    auto* loadingLayout = new QVBoxLayout(loadingPage);
    loadingLayout->addStretch();
    loadingLayout->addWidget(progress);
    loadingLayout->addStretch();
    m_stack->addWidget(loadingPage);

    auto* columns = new QWidget;
    auto* columnLayout = new QHBoxLayout(columns);
    auto* previewColumn = new QVBoxLayout;
    previewColumn->addWidget(label(QStringLiteral("PDF-Vorschau"), QStringLiteral("heading")));
    m_preview = new PdfPreview;
    previewColumn->addWidget(m_preview, 1);
    columnLayout->addLayout(previewColumn, 3);

    auto* fieldColumn = new QVBoxLayout;
    fieldColumn->addWidget(label(QStringLiteral("Felder & Werte"), QStringLiteral("heading")));
    fieldColumn->addWidget(label(QStringLiteral("Klick auf die Zeile fügt das Feld in die Formel ein."),
                                 QStringLiteral("muted")));
    m_fieldScroll = new QScrollArea;
    m_fieldScroll->setObjectName(QStringLiteral("fieldList"));
    m_fieldScroll->setAccessibleName(QStringLiteral("Felder & Werte"));
    m_fieldScroll->setWidgetResizable(true);
    auto* fieldContent = new QWidget;
    m_fieldRows = new QVBoxLayout(fieldContent);
    m_fieldRows->setSpacing(4);
    // The stretch stays the last item and keeps the rows at the top; buildFieldList() inserts in
    // front of it.
    m_fieldRows->addStretch();
    m_fieldScroll->setWidget(fieldContent);
    fieldColumn->addWidget(m_fieldScroll, 1);
    columnLayout->addLayout(fieldColumn, 2);

    auto* calcColumn = new QVBoxLayout;
    auto* calcHeader = new QHBoxLayout;
    calcHeader->addWidget(label(QStringLiteral("Rechenzeilen"), QStringLiteral("heading")), 1);
    QPushButton* addRow =
        button(QStringLiteral("Zeile"), QStringLiteral("addRowButton"), QStringLiteral("Zeile hinzufügen"));
    QPushButton* back =
        button(QStringLiteral("Zurück"), QStringLiteral("backButton"), QStringLiteral("Zurück"));
    QPushButton* saveButton =
        button(QStringLiteral("Speichern"), QStringLiteral("saveButton"), QStringLiteral("Speichern"));
    saveButton->setShortcut(QKeySequence::Save);
    calcHeader->addWidget(addRow);
    calcHeader->addWidget(back);
    calcHeader->addWidget(saveButton);
    calcColumn->addLayout(calcHeader);
    auto* hintRow = new QHBoxLayout;
    hintRow->addWidget(
        label(QStringLiteral("Erlaubte Formeln: Mathe (+, -, *, /) und Logik (IF, MAX, MIN, ==, <, >, "
                             "&&, ||).\nBeispiel: IF([Box1] == 1 || [Box2] > 5, MAX([Feld3], 10), 0)"),
              QStringLiteral("muted")),
        1);
    QPushButton* help = button(QStringLiteral("?"), QStringLiteral("formulaHelpButton"),
                               QStringLiteral("Hilfe zu Formeln"), QStringLiteral("Hilfe zu Formeln"));
    help->setShortcut(QKeySequence::HelpContents);
    hintRow->addWidget(help, 0, Qt::AlignTop);
    calcColumn->addLayout(hintRow);
    auto* rowsWidget = new QWidget;
    // This layout holds a single container with all cards, which rebuildRows() exchanges as a
    // whole.
    m_rowCards = new QVBoxLayout(rowsWidget);
    m_rowCards->setContentsMargins(0, 0, 0, 0);
    calcColumn->addWidget(rowsWidget);
    auto* mappingScroll = m_mappingScroll = new QScrollArea;
    mappingScroll->setObjectName(QStringLiteral("mappingArea"));
    mappingScroll->setAccessibleName(QStringLiteral("Zuordnungen"));
    mappingScroll->setWidgetResizable(true);
    auto* mappingContent = new QWidget;
    m_mappings = new QVBoxLayout(mappingContent);
    mappingScroll->setWidget(mappingContent);
    calcColumn->addWidget(mappingScroll, 1);
    // Stays hidden until a save fails; save() hides it again at the start of each attempt.
    m_message = label(QString(), QStringLiteral("error"));
    m_message->setObjectName(QStringLiteral("editorMessage"));
    m_message->hide();
    calcColumn->addWidget(m_message);
    columnLayout->addLayout(calcColumn, 3);
    m_stack->addWidget(columns);
    layout->addWidget(m_stack, 1);

    connect(addRow, &QPushButton::clicked, m_controller, &PdfEditorController::addRow);
    connect(back, &QPushButton::clicked, this, &QWidget::close);
    // save() returns a task and a slot cannot await it, so it is handed to core::detach together
    // with the logger.
    connect(saveButton, &QPushButton::clicked, this,
            [this]() { core::detach(this->save(), m_controller->log()); });
    connect(help, &QPushButton::clicked, this, &PdfEditorUI::showHelp);
    // Connected before loading starts, so the signal that ends loading reaches the view.
    connect(m_controller, &PdfEditorController::changed, this, &PdfEditorUI::modelChanged);
    // The preview reports a name and the controller works with indexes. A name without a field in
    // the model is ignored, and of several equal names the first is used.
    connect(m_preview, &PdfPreview::fieldActivated, this, [this](const QString& name) {
        const std::optional<int> field = m_controller->fieldNamed(name);
        if (!field)
            return;
        m_controller->setSelectedField(field);
        m_controller->insertFieldIntoFormula(*field);
        scrollToField(*field);
    });
    // The model follows the viewer's page once the current frame is drawn.
    connect(m_preview, &PdfPreview::pageChanged, this, [this](int page) {
        // The comparison stops a loop: refreshPreview() sets the model's page on the viewer, and
        // setPageIndex() sends changed() even for the same page. The timer call is bound to the
        // controller, so it is dropped if the controller is gone.
        QPointer<PdfEditorController> controller(m_controller);
        QTimer::singleShot(0, m_controller, [controller, page]() {
            if (controller && controller->pageIndex() != page)
                controller->setPageIndex(page);
        });
    });
}

// The first entry has to stay the default category, since rebuildMappings() falls back to index 0.
// The list is static, so the returned reference remains valid.
const QStringList& PdfEditorUI::phoneCategories() {
    static const QStringList labels = {QStringLiteral("Telefon (beliebig)"),
                                       QStringLiteral("Privat"),
                                       QStringLiteral("Mobil"),
                                       QStringLiteral("Arbeit"),
                                       QStringLiteral("Fax"),
                                       QStringLiteral("Mobil privat"),
                                       QStringLiteral("Mobil dienstlich"),
                                       QStringLiteral("Festnetz privat"),
                                       QStringLiteral("Festnetz dienstlich"),
                                       QStringLiteral("Durchwahl dienstlich"),
                                       QStringLiteral("Fax privat"),
                                       QStringLiteral("Fax dienstlich"),
                                       QStringLiteral("Sonstiges")};
    return labels;
}

// A window can be shown several times, for example after being hidden; m_started makes the
// template load only once.
void PdfEditorUI::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    // Pages rendered at twice the screen's density: sharp when the preview is shown larger.
    const double dpi = 144.0 * devicePixelRatioF();
    // At a device pixel ratio of 1.5 this requests 216 dpi.
    core::detach(m_controller->initialize(dpi), m_controller->log());
}

// m_saved is empty until loading has ended, so closing earlier asks no question.
bool PdfEditorUI::hasUnsavedChanges() const {
    return m_saved && m_controller->editedConfig() != *m_saved;
}

// With unsaved edits the event is ignored and the window stays open while the user is asked. The
// callback sets m_discarding and calls close() again, which then takes the first branch. m_dialogs
// is dereferenced on this path, so it must not be null once there are edits to lose.
void PdfEditorUI::closeEvent(QCloseEvent* event) {
    if (m_discarding || !hasUnsavedChanges()) {
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    core::ui::shell::askBeforeDiscarding(this, *m_dialogs, m_controller->log(), [this]() {
        m_discarding = true;
        close();
    });
}

// Writes the edits into m_config, passes a copy to the callback and closes the window on success.
// The window may be destroyed during the await, so members are used afterwards only if self is
// still set.
QCoro::Task<> PdfEditorUI::save() {
    QPointer<PdfEditorUI> self(this);
    m_controller->saveConfig();
    m_message->hide();
    // Edits stay possible while the save is awaited. The copy fixes what is being stored and what
    // m_saved becomes.
    const PdfFormConfig config = m_config;
    try {
        QCoro::Task<> saving = m_saveCallback(config);
        co_await std::move(saving);
    } catch (const std::exception& e) {
        if (self) {
            m_message->setText(QStringLiteral("Fehler beim Speichern: ") + platform::errorText(e));
            m_message->show();
        }
        // m_saved is left as it was, so after a failure the edits still count as unsaved and the
        // window stays open.
        co_return;
    }
    if (!self)
        co_return;
    // Takes the copy that was stored, not the current state: edits made during the save still
    // differ from it, and close() then asks about them.
    m_saved = config;
    // A window that was closed or hidden in the meantime is not closed a second time.
    if (isVisible())
        close();
}

// The one place where model changes reach the widgets. The steps go from rare to frequent: the
// field list is built once, cards and mappings are rebuilt on structural changes, and results,
// field values and preview are refreshed on each signal after loading.
void PdfEditorUI::modelChanged() {
    if (m_controller->isLoading())
        return;
    // Reached after a failed load too, since loading ends in that case as well; the editor then
    // opens with whatever fields were delivered.
    if (!m_fieldListBuilt) {
        m_fieldListBuilt = true;
        // The baseline comes from editedConfig() and not from m_config, because that function
        // trims formulas, drops blank ones and rewrites the field values. Compared with the raw
        // configuration, an untouched template could look edited.
        m_saved = m_controller->editedConfig();
        m_stack->setCurrentIndex(1);
        m_preview->setDocument(m_controller->pages(), m_controller->fields());
        buildFieldList();
        Q_EMIT loaded();
    }
    // A text that changes whenever cards or mappings need other widgets. Two rows with the first
    // active and targets 3 and -1 start it with "2|0|3,-1,", followed by the configuration as
    // JSON. The text and results of the rows are left out, so typing a formula does not rebuild
    // its own editor.
    QString structure = QString::number(m_controller->rows().size()) + QLatin1Char('|') +
                        QString::number(m_controller->activeRowIndex()) + QLatin1Char('|');
    for (const CalculationRow& row : m_controller->rows())
        structure += QString::number(row.target) + QLatin1Char(',');
    structure += QString::fromStdString(m_config.toJson().dump());
    // During typing the signal comes from inside the editor's own slot, and a rebuild would
    // replace the widget being typed into. m_structure is not updated then, so a pending
    // difference is picked up by the next change from elsewhere.
    if (structure != m_structure && !m_editing) {
        m_structure = structure;
        rebuildRows();
        rebuildMappings();
    }
    // Labels are in row order, so results can follow each keystroke without a rebuild.
    const QList<CalculationRow>& rows = m_controller->rows();
    for (int i = 0; i < m_resultLabels.size() && i < rows.size(); ++i)
        m_resultLabels[i]->setText(QStringLiteral("Erg: ") + QString::number(rows[i].result, 'f', 2));
    // Covers formula changes that did not come from the editor, such as a field inserted from the
    // list or the preview. Only the active row's card has an editor.
    if (!m_editing) {
        auto* formula = m_rowCards->parentWidget()->findChild<QPlainTextEdit*>(QStringLiteral("formulaEdit"));
        const int active = m_controller->activeRowIndex();
        if (formula && active < rows.size() && formula->toPlainText() != rows[active].formula) {
            // Without the blocker, setPlainText() would report its text and cursor back to the
            // controller, start another calculation and overwrite the selection that is read
            // below.
            const QSignalBlocker blocker(formula);
            formula->setPlainText(rows[active].formula);
            QTextCursor cursor = formula->textCursor();
            // setPlainText() moves the cursor to the start. It is put back to the stored selection
            // end, or to the end of the text if none is stored, and never beyond the text.
            cursor.setPosition(std::min(static_cast<int>(rows[active].formula.size()),
                                        rows[active].selectionEnd < 0
                                            ? static_cast<int>(rows[active].formula.size())
                                            : rows[active].selectionEnd));
            formula->setTextCursor(cursor);
        }
    }
    refreshFieldList();
    refreshPreview();
}

// Runs once after loading. The slots capture the field's index, which holds because the list of
// fields keeps its size and order afterwards.
void PdfEditorUI::buildFieldList() {
    const QList<PdfFieldInfo>& fields = m_controller->fields();
    for (int i = 0; i < fields.size(); ++i) {
        const PdfFieldInfo& field = fields[i];
        auto* frame = new QFrame;
        frame->setObjectName(QStringLiteral("fieldRow"));
        frame->setAccessibleName(field.name);
        frame->setProperty(kFieldIndex, i);
        frame->setAttribute(Qt::WA_Hover);
        // A frame has no click signal, so hovering and pressing a row are handled in
        // eventFilter().
        frame->installEventFilter(this);
        auto* row = new QHBoxLayout(frame);
        row->setContentsMargins(4, 2, 4, 2);
        // The row's click by keyboard: Tab reaches the button, Space inserts the field.
        auto* insert = new QToolButton;
        insert->setObjectName(QStringLiteral("fieldInsert"));
        insert->setText(QStringLiteral("＋"));
        insert->setAutoRaise(true);
        insert->setAccessibleName(field.name + QStringLiteral(" in die Formel einfügen"));
        insert->setToolTip(QStringLiteral("In die Formel einfügen"));
        insert->setProperty(kFieldIndex, i);
        insert->installEventFilter(this);
        connect(insert, &QToolButton::clicked, this, [this, i]() {
            m_controller->setSelectedField(i);
            m_controller->insertFieldIntoFormula(i);
        });
        row->addWidget(insert);
        auto* name = new QLabel(field.name);
        name->setObjectName(QStringLiteral("fieldName"));
        row->addWidget(name, 1);
        if (field.type == PdfFieldType::checkBox) {
            auto* ticked = new QCheckBox;
            ticked->setObjectName(QStringLiteral("fieldTicked"));
            ticked->setAccessibleName(field.name + QStringLiteral(" angehakt"));
            ticked->setToolTip(QStringLiteral("Wert für die Formel"));
            // toggled is also sent when code changes the box, which is why refreshFieldList()
            // blocks signals around setChecked().
            connect(ticked, &QCheckBox::toggled, this,
                    [this, i](bool on) { m_controller->setFieldTicked(i, on); });
            row->addWidget(ticked);
            auto* valueLabel = new QLabel(QStringLiteral("Wert: "));
            valueLabel->setToolTip(QStringLiteral("Wert für die Formel"));
            row->addWidget(valueLabel);
        }
        auto* value = new QLineEdit(field.value);
        value->setObjectName(QStringLiteral("fieldValue"));
        value->setAccessibleName(QStringLiteral("Wert von ") + field.name);
        value->setMaximumWidth(90);
        value->setProperty(kFieldIndex, i);
        value->installEventFilter(this);
        // textEdited is sent for user input only, so setText() in refreshFieldList() does not come
        // back here. changed() is delivered inside setFieldValue(), so the flag covers the whole
        // refresh it causes.
        connect(value, &QLineEdit::textEdited, this, [this, i](const QString& text) {
            m_editing = true;
            m_controller->setFieldValue(i, text);
            m_editing = false;
        });
        row->addWidget(value);
        // The last item is the stretch, so each row goes in just before it and the rows keep field
        // order.
        m_fieldRows->insertWidget(m_fieldRows->count() - 1, frame);
        // The position in this list equals the field index; refreshFieldList() and scrollToField()
        // depend on that.
        m_fieldFrames.append(frame);
    }
}

void PdfEditorUI::refreshFieldList() {
    const QList<PdfFieldInfo>& fields = m_controller->fields();
    for (int i = 0; i < m_fieldFrames.size() && i < fields.size(); ++i) {
        QFrame* frame = m_fieldFrames[i];
        // An empty optional equals no index, so without a selection no row is marked. A row that
        // is both selected and hovered shows as selected.
        const bool selected = m_controller->selectedField() == i;
        setState(frame, selected
                            ? QStringLiteral("selected")
                            : (m_controller->hoveredField() == i ? QStringLiteral("hovered") : QString()));
        auto* name = frame->findChild<QLabel*>(QStringLiteral("fieldName"));
        QFont font = name->font();
        font.setBold(selected);
        name->setFont(font);
        auto* value = frame->findChild<QLineEdit*>(QStringLiteral("fieldValue"));
        // The box being typed in is left alone, because setText() would move its cursor to the
        // end. Unchanged text is not set again either.
        if (!value->hasFocus() && value->text() != fields[i].value)
            value->setText(fields[i].value);
        if (auto* ticked = frame->findChild<QCheckBox*>(QStringLiteral("fieldTicked"))) {
            // Otherwise setChecked() would reach setFieldTicked(), which selects the field and
            // starts another calculation during the refresh.
            const QSignalBlocker blocker(ticked);
            ticked->setChecked(fields[i].ticked);
        }
    }
}

// Hovering takes precedence for the highlight; when the pointer leaves, the selected field is
// marked again.
void PdfEditorUI::refreshPreview() {
    m_preview->setPage(m_controller->pageIndex());
    const std::optional<int> hovered = m_controller->hoveredField();
    m_preview->setHighlight(hovered ? hovered : m_controller->selectedField());
}

// Serves three kinds of widgets that carry a field index: the value box, the insert button and the
// row's frame. Only a press on the frame is consumed; other events continue to the widget.
bool PdfEditorUI::eventFilter(QObject* watched, QEvent* event) {
    const QVariant index = watched->property(kFieldIndex);
    if (!index.isValid())
        return QWidget::eventFilter(watched, event);
    const int field = index.toInt();
    // Entering a value box selects its field but inserts nothing, so a value can be edited without
    // touching the formula.
    if (qobject_cast<QLineEdit*>(watched)) {
        if (event->type() == QEvent::FocusIn)
            m_controller->setSelectedField(field);
        return false;
    }
    if (qobject_cast<QToolButton*>(watched)) {
        // Focus on a row's button shows its field on the preview, as hovering the row does.
        if (event->type() == QEvent::FocusIn && field < m_controller->fields().size())
            m_preview->setPage(std::max(0, m_controller->fields()[field].pageIndex));
        return false;
    }
    switch (event->type()) {
    case QEvent::Enter:
        // The order matters: setHoveredField() sends changed(), and refreshPreview() then sets the
        // model's page. The field's own page has to be set after that or it would be overwritten.
        // A negative page index shows page 0.
        m_controller->setHoveredField(field);
        if (field < m_controller->fields().size())
            m_preview->setPage(std::max(0, m_controller->fields()[field].pageIndex));
        break;
    case QEvent::Leave:
        m_controller->setHoveredField(std::nullopt);
        break;
    case QEvent::MouseButtonPress:
        // A press on the name label also arrives here, because a plain label passes mouse presses
        // on to its parent. The value box and the buttons handle their own.
        m_controller->setSelectedField(field);
        m_controller->insertFieldIntoFormula(field);
        return true;
    default:
        break;
    }
    return false;
}

// Creates one card per row from the model. Only the active card gets the formula editor and the
// target box; the others show title, result and remove button. The row index is captured by the
// slots, which works because adding or removing a row changes the structure and leads back here.
void PdfEditorUI::rebuildRows() {
    // The old cards go after the current event: a combo box of theirs may be what changed the model.
    auto* old = m_rowCards->parentWidget()->findChild<QWidget*>(QStringLiteral("rowCards"),
                                                                Qt::FindDirectChildrenOnly);
    if (old) {
        old->hide();
        // Until its deletion runs, the old container is still a child. Without its name a second
        // rebuild in the same event will not find it again.
        old->setObjectName(QString());
        old->deleteLater();
    }
    // These labels belong to the old cards and must not be used once those are deleted.
    m_resultLabels.clear();
    auto* cards = new QWidget;
    cards->setObjectName(QStringLiteral("rowCards"));
    auto* layout = new QVBoxLayout(cards);
    layout->setContentsMargins(0, 0, 0, 0);
    const QList<CalculationRow>& rows = m_controller->rows();
    const QList<PdfFieldInfo>& fields = m_controller->fields();
    for (int i = 0; i < rows.size(); ++i) {
        const bool active = i == m_controller->activeRowIndex();
        auto* card = new QFrame;
        card->setObjectName(QStringLiteral("rowCard"));
        setState(card, active ? QStringLiteral("active") : QString());
        auto* cardLayout = new QVBoxLayout(card);
        auto* titleLine = new QHBoxLayout;
        const QString number = QString::number(i + 1);
        QPushButton* title = button(QStringLiteral("Zeile ") + number, QStringLiteral("rowTitle"),
                                    QStringLiteral("Zeile ") + number);
        title->setFlat(true);
        title->setCheckable(true);
        title->setChecked(active);
        connect(title, &QPushButton::clicked, this, [this, i]() { m_controller->setActiveRow(i); });
        titleLine->addWidget(title);
        titleLine->addStretch();
        auto* result = new QLabel(QStringLiteral("Erg: ") + QString::number(rows[i].result, 'f', 2));
        result->setObjectName(QStringLiteral("rowResult"));
        m_resultLabels.append(result);
        titleLine->addWidget(result);
        QPushButton* remove = iconButton(core::AppIcon::Remove, QStringLiteral("removeRowButton"),
                                         QStringLiteral("Zeile entfernen"));
        connect(remove, &QPushButton::clicked, this, [this, i]() { m_controller->removeRow(i); });
        titleLine->addWidget(remove);
        cardLayout->addLayout(titleLine);
        if (active) {
            cardLayout->addWidget(new QLabel(QStringLiteral("Formel")));
            auto* formula = new QPlainTextEdit(rows[i].formula);
            formula->setObjectName(QStringLiteral("formulaEdit"));
            formula->setAccessibleName(QStringLiteral("Formel"));
            formula->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
            // Tab moves on to the next control instead of inserting a tab character, which keeps
            // the form usable by keyboard.
            formula->setTabChangesFocus(true);
            // Room for two lines plus margins: a line spacing of 16 gives 46 pixels.
            formula->setFixedHeight(formula->fontMetrics().lineSpacing() * 2 + 14);
            // The cursor is placed before the slots below are connected, so the controller is not
            // told about it.
            QTextCursor cursor = formula->textCursor();
            cursor.movePosition(QTextCursor::End);
            formula->setTextCursor(cursor);
            // The cursor goes along with the text, so a field inserted next lands where the user
            // stopped typing. The flag covers the changed() signal sent within the call.
            connect(formula, &QPlainTextEdit::textChanged, this, [this, formula, i]() {
                const QTextCursor c = formula->textCursor();
                m_editing = true;
                m_controller->setRowFormula(i, formula->toPlainText(), c.selectionStart(), c.selectionEnd());
                m_editing = false;
            });
            // Passed on continuously, since a click on a field row needs the last position in the
            // formula when it inserts the placeholder.
            connect(formula, &QPlainTextEdit::cursorPositionChanged, this, [this, formula, i]() {
                const QTextCursor c = formula->textCursor();
                m_controller->setRowSelection(i, c.selectionStart(), c.selectionEnd());
            });
            cardLayout->addWidget(formula);
            auto* targetLine = new QHBoxLayout;
            targetLine->addWidget(new QLabel(QStringLiteral("Ergebnis in Feld eintragen: ")));
            auto* target = new QComboBox;
            target->setObjectName(QStringLiteral("targetCombo"));
            target->setAccessibleName(QStringLiteral("Ergebnis in Feld eintragen"));
            // Each item carries a field index as data, and -1 here is what setRowTarget() stores
            // for no target. Only text boxes are listed, so an item's position generally differs
            // from its field index.
            target->addItem(QStringLiteral("Keines"), -1);
            for (int f = 0; f < fields.size(); ++f)
                if (fields[f].type == PdfFieldType::textBox)
                    target->addItem(fields[f].name, f);
            // findData() gives -1 if the target is not in the list, for example because it is a
            // check box; the box then shows the first entry, and the row's target stays until
            // another is chosen.
            target->setCurrentIndex(std::max(0, target->findData(rows[i].target)));
            // activated is sent for a user's choice only, not for setCurrentIndex() above. The
            // index is read before setRowTarget(), because that call can rebuild the cards and
            // retire this box; its deletion is deferred, so the slot can finish.
            connect(target, &QComboBox::activated, this, [this, target, i](int item) {
                const int field = target->itemData(item).toInt();
                m_controller->setRowTarget(i, field);
                if (field >= 0)
                    selectAndShow(m_controller->fields()[field].name, true);
            });
            targetLine->addWidget(target, 1);
            cardLayout->addLayout(targetLine);
        }
        layout->addWidget(card);
    }
    m_rowCards->addWidget(cards);
}

// Offers the text-box names and selects the current one. Upper and lower case are told apart. An
// empty name or one the template lacks is not found, which leaves the index at -1, so the hint is
// displayed instead.
QComboBox* PdfEditorUI::nameCombo(const QString& current, const QString& hint, const QString& objectName,
                                  const QString& accessibleName) {
    auto* combo = new QComboBox;
    combo->setObjectName(objectName);
    combo->setAccessibleName(accessibleName);
    combo->addItems(m_controller->textBoxNames());
    combo->setPlaceholderText(hint);
    combo->setCurrentIndex(combo->findText(current, Qt::MatchExactly | Qt::MatchCaseSensitive));
    return combo;
}

// Builds the whole mapping area anew from m_config and then exchanges it inside the scroll area.
// The indexes captured by the slots stay right because adding or removing an entry changes the
// JSON in the structure text and so causes another rebuild.
void PdfEditorUI::rebuildMappings() {
    QScrollArea* scroll = m_mappingScroll;
    auto* content = new QWidget;
    // Points to the new layout from here on; the previous one belongs to the old content and goes
    // with it.
    m_mappings = new QVBoxLayout(content);
    const QString hint = QStringLiteral("Bitte Feld wählen");

    m_mappings->addWidget(label(QStringLiteral("Export-Mapping"), QStringLiteral("heading")));
    m_mappings->addWidget(
        label(QStringLiteral("Welche Felder sollen am Ende als Ergebniswert in die Akte (GDT/FHIR) "
                             "exportiert werden?"),
              QStringLiteral("muted")));
    // The count sets the number of lines. The name list may be shorter, in which case the line
    // starts without a selection.
    for (int i = 0; i < m_config.results; ++i) {
        auto* line = new QHBoxLayout;
        const QString number = QString::number(i + 1);
        line->addWidget(new QLabel(QStringLiteral("Ergebnis ") + number + QStringLiteral(": ")));
        QComboBox* combo =
            nameCombo(i < m_config.exportFields.size() ? m_config.exportFields[i] : QString(), hint,
                      QStringLiteral("exportCombo"), QStringLiteral("Ergebnis ") + number);
        // The name is copied out before the update, which can rebuild this area while the slot is
        // still running. The other boxes below follow the same order.
        connect(combo, &QComboBox::activated, this, [this, combo, i](int item) {
            const QString name = combo->itemText(item);
            m_controller->updateExportField(i, name);
            selectAndShow(name, true);
        });
        line->addWidget(combo, 1);
        QPushButton* remove = iconButton(core::AppIcon::Remove, QStringLiteral("removeExportButton"),
                                         QStringLiteral("Ergebnis entfernen"));
        connect(remove, &QPushButton::clicked, this, [this, i]() { m_controller->removeExportField(i); });
        line->addWidget(remove);
        m_mappings->addLayout(line);
    }
    const QString addText = m_config.results > 0 ? QStringLiteral("Weiteres Ergebnis hinzufügen")
                                                 : QStringLiteral("Ergebnis hinzufügen");
    QPushButton* addExport = button(addText, QStringLiteral("addExportButton"), addText);
    connect(addExport, &QPushButton::clicked, m_controller, &PdfEditorController::addExportField);
    m_mappings->addWidget(addExport);

    m_mappings->addWidget(label(QStringLiteral("Patienten-Daten"), QStringLiteral("heading")));
    m_mappings->addWidget(label(QStringLiteral("In welche Felder sollen die Stammdaten aus der Arztsoftware "
                                               "vorausgefüllt werden?"),
                                QStringLiteral("muted")));
    // The keys must match those updatePatientMapping() compares with; an unknown one would change
    // no mapping. They also form the object names, such as "lastNameCombo".
    const struct {
        const char* key;
        QString text;
        QString current;
    } patient[] = {{"patientId", QStringLiteral("Patienten-ID:"), m_config.mappingPatientId},
                   {"lastName", QStringLiteral("Nachname:"), m_config.mappingLastName},
                   {"firstName", QStringLiteral("Vorname:"), m_config.mappingFirstName},
                   {"dob", QStringLiteral("Geb.Datum:"), m_config.mappingDob},
                   {"email", QStringLiteral("E-Mail (nur via FHIR):"), m_config.mappingEmail}};
    for (const auto& entry : patient) {
        auto* line = new QHBoxLayout;
        auto* text = new QLabel(entry.text);
        text->setMinimumWidth(150);
        line->addWidget(text);
        const QString key = QString::fromLatin1(entry.key);
        // The accessible name is the label without its colon: "Nachname:" becomes "Nachname".
        QComboBox* combo =
            nameCombo(entry.current, hint, key + QStringLiteral("Combo"), entry.text.chopped(1));
        // Links label and box, so that assistive technology can announce them together.
        text->setBuddy(combo);
        connect(combo, &QComboBox::activated, this, [this, combo, key](int item) {
            const QString name = combo->itemText(item);
            m_controller->updatePatientMapping(key, name);
            // Patient and phone choices switch the preview page but leave the field list where it
            // is; export and target choices also scroll it.
            selectAndShow(name, false);
        });
        line->addWidget(combo, 1);
        m_mappings->addLayout(line);
    }

    m_mappings->addWidget(label(QStringLiteral("Telefonnummern (nur via FHIR)"), QStringLiteral("heading")));
    for (int i = 0; i < m_config.mappingPhones.size(); ++i) {
        const PdfPhoneMapping& mapping = m_config.mappingPhones[i];
        auto* line = new QHBoxLayout;
        QComboBox* field =
            nameCombo(mapping.pdfFieldName, QStringLiteral("PDF-Feld"), QStringLiteral("phoneFieldCombo"),
                      QStringLiteral("PDF-Feld der Telefonnummer %1").arg(i + 1));
        connect(field, &QComboBox::activated, this, [this, field, i](int item) {
            const QString name = field->itemText(item);
            m_controller->updatePhoneMappingField(i, name);
            selectAndShow(name, false);
        });
        line->addWidget(field, 1);
        auto* category = new QComboBox;
        category->setObjectName(QStringLiteral("phoneCategoryCombo"));
        category->setAccessibleName(QStringLiteral("Kategorie der Telefonnummer %1").arg(i + 1));
        category->addItems(phoneCategories());
        // An unknown stored category shows as the generic label and stays stored until one is chosen.
        category->setCurrentIndex(std::max(0, static_cast<int>(phoneCategories().indexOf(mapping.category))));
        // The label itself is stored as the category, so changing a text in phoneCategories()
        // makes stored values unknown.
        connect(category, &QComboBox::activated, this, [this, category, i](int item) {
            m_controller->updatePhoneMappingCategory(i, category->itemText(item));
        });
        line->addWidget(category, 1);
        QPushButton* remove = iconButton(core::AppIcon::Remove, QStringLiteral("removePhoneButton"),
                                         QStringLiteral("Telefonnummer entfernen"));
        connect(remove, &QPushButton::clicked, this, [this, i]() { m_controller->removePhoneMapping(i); });
        line->addWidget(remove);
        m_mappings->addLayout(line);
    }
    QPushButton* addPhone =
        button(QStringLiteral("Weitere Telefonnummer hinzufügen"), QStringLiteral("addPhoneButton"),
               QStringLiteral("Weitere Telefonnummer hinzufügen"));
    connect(addPhone, &QPushButton::clicked, m_controller, &PdfEditorController::addPhoneMapping);
    m_mappings->addWidget(addPhone);
    m_mappings->addStretch();

    // Read before the content is taken out, since the bar's range changes with it. Without
    // restoring it, a choice further down could make the area jump.
    const int position = scroll->verticalScrollBar()->value();
    // setWidget() would delete the previous content immediately, together with the box whose
    // signal may be running. Taking it out first hands over ownership and allows a deferred
    // deletion.
    QWidget* old = scroll->takeWidget();
    scroll->setWidget(content);
    scroll->verticalScrollBar()->setValue(position);
    if (old) {
        old->hide();
        old->deleteLater();
    }
}

// Selects the field before turning the page: the selection sends changed(), which sets the model's
// page on the preview, so the field's page has to follow. An unknown name, such as a mapping to a
// missing field, does nothing.
void PdfEditorUI::selectAndShow(const QString& name, bool scroll) {
    const std::optional<int> field = m_controller->fieldNamed(name);
    if (!field)
        return;
    m_controller->setSelectedField(field);
    m_preview->setPage(std::max(0, m_controller->fields()[*field].pageIndex));
    if (scroll)
        scrollToField(*field);
}

void PdfEditorUI::scrollToField(int field) {
    if (field < 0 || field >= m_fieldFrames.size())
        return;
    QFrame* frame = m_fieldFrames[field];
    QScrollBar* bar = m_fieldScroll->verticalScrollBar();
    // Scroll position that puts the row's middle at the middle of the visible area: a row at 500
    // with height 30 in a viewport of 300 gives 500 + 15 - 150 = 365. Rows near either end fall
    // outside the bar's range and are clamped below.
    const int centred = frame->y() + frame->height() / 2 - m_fieldScroll->viewport()->height() / 2;
    // No start value is set, so the movement begins at the current position. The animation deletes
    // itself when it stops.
    auto* animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(300);
    animation->setEndValue(std::clamp(centred, bar->minimum(), bar->maximum()));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// The help texts are fixed here and not derived from the evaluator, so a change to the formula
// language has to be repeated in them.
void PdfEditorUI::showHelp() {
    auto* dialog = new QDialog(this);
    // The dialog is deleted when it closes, and each call creates a new one.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("formulaHelpDialog"));
    dialog->setWindowTitle(QStringLiteral("Erlaubte Formeln & Operatoren"));
    auto* layout = new QVBoxLayout(dialog);
    const auto heading = [](const QString& text) {
        auto* l = new QLabel(text);
        QFont font = l->font();
        font.setBold(true);
        l->setFont(font);
        l->setWordWrap(true);
        return l;
    };
    layout->addWidget(
        heading(QStringLiteral("Sie können mathematische und logische Formeln wie in Excel nutzen. Setzen "
                               "Sie die PDF-Felder (z.B. [Feld1]) als Platzhalter ein.")));
    layout->addWidget(heading(QStringLiteral("Mathematik")));
    layout->addWidget(new QLabel(QStringLiteral("+, -, *, / (Grundrechenarten)")));
    layout->addWidget(new QLabel(QStringLiteral("MAX(a, b) (Gibt den größeren Wert zurück)")));
    layout->addWidget(new QLabel(QStringLiteral("MIN(a, b) (Gibt den kleineren Wert zurück)")));
    layout->addWidget(heading(QStringLiteral("Logik & Bedingungen")));
    layout->addWidget(new QLabel(QStringLiteral("IF(Bedingung, Wahr-Wert, Falsch-Wert)")));
    layout->addWidget(new QLabel(
        QStringLiteral("Beispiel: IF([Box1] == 1, 10, 0) -> Wenn Box1 angehakt (=1), dann 10, sonst 0.")));
    layout->addWidget(heading(QStringLiteral("Vergleiche")));
    layout->addWidget(new QLabel(QStringLiteral("== (Gleich), != (Ungleich)")));
    layout->addWidget(
        new QLabel(QStringLiteral("> (Größer), < (Kleiner), >= (Größer gleich), <= (Kleiner gleich)")));
    layout->addWidget(heading(QStringLiteral("Verknüpfungen (für IF)")));
    layout->addWidget(new QLabel(QStringLiteral("&& oder AND (Und-Verknüpfung)")));
    layout->addWidget(new QLabel(QStringLiteral("|| oder OR (Oder-Verknüpfung)")));
    auto* close =
        button(QStringLiteral("Schließen"), QStringLiteral("closeHelpButton"), QStringLiteral("Schließen"));
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
    // open() shows the dialog modal to this window and returns at once, without a nested event
    // loop.
    dialog->open();
}

} // namespace vexo::forms::editor
