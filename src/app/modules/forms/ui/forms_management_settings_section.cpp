/*
 * Shows each template of the catalog as a card that folds open and edits the form's settings
 * directly in the shared m_state.formStates. The constructor builds the fixed frame with empty
 * count labels; showForms() fills these and creates the cards. The cards take their values when
 * they are built, so showForms() has to run again after templates or states change elsewhere.
 * Import, export and the editor are not carried out here but requested by signals.
 */
#include "modules/forms/ui/forms_management_settings_section.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/ui/shell/app_style.h"
#include "core/ui/shell/dialog_parts.h"
#include "core/utils/counted.h"
#include "modules/forms/forms_catalog.h"
#include "modules/forms/ui/forms_dialog_parts.h"

namespace vexo::forms::ui {

// state and catalog are kept as references and must outlive this widget.
FormsManagementSettingsSection::FormsManagementSettingsSection(FormsSettingsState& state,
                                                               const FormsCatalog& catalog, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_catalog(catalog) {
    auto* layout = new QVBoxLayout(this);
    m_formsSubtitle = roleLabel(QString(), QStringLiteral("muted"));
    m_formsSubtitle->setObjectName(QStringLiteral("formsSubtitle"));
    layout->addWidget(m_formsSubtitle);
    auto* actions = new QHBoxLayout;
    actions->addStretch();
    QPushButton* importButton =
        button(QStringLiteral("Konfigurationen importieren"), QStringLiteral("importButton"));
    QPushButton* exportButton =
        button(QStringLiteral("Konfigurationen exportieren"), QStringLiteral("exportButton"));
    connect(importButton, &QPushButton::clicked, this, &FormsManagementSettingsSection::importRequested);
    connect(exportButton, &QPushButton::clicked, this, &FormsManagementSettingsSection::exportRequested);
    actions->addWidget(importButton);
    actions->addWidget(exportButton);
    actions->addStretch();
    layout->addLayout(actions);
    QLabel* hint =
        roleLabel(QStringLiteral("Exportiert oder importiert die Einstellungen und Formeln einzelner "
                                 "Formulare, um diese z.B. an anderen Arbeitsplätzen zu nutzen."),
                  QStringLiteral("muted"));
    hint->setAlignment(Qt::AlignCenter);
    layout->addWidget(hint);
    auto* countRow = new QHBoxLayout;
    countRow->addWidget(roleLabel(QStringLiteral("Konfigurierte Formulare"), QStringLiteral("heading")), 1);
    m_formsCount = roleLabel(QString(), QStringLiteral("muted"));
    countRow->addWidget(m_formsCount);
    layout->addLayout(countRow);
    m_formCards = new QVBoxLayout;
    layout->addLayout(m_formCards);
}

void FormsManagementSettingsSection::showForms() {
    // The old cards go first, so that repeated calls do not stack up duplicates.
    core::ui::shell::clearLayout(m_formCards);
    const FormTemplates& templates = m_catalog.templates();
    m_formsSubtitle->setText(
        core::utils::counted(templates.size(), QStringLiteral("Formular"), QStringLiteral("Formular(e)")) +
        QStringLiteral(" konfiguriert"));
    m_formsCount->setText(
        core::utils::counted(templates.size(), QStringLiteral("Vorlage"), QStringLiteral("Vorlagen")) +
        QStringLiteral(" im Ordner"));
    // Without templates the note takes the place of the cards.
    if (templates.isEmpty()) {
        QLabel* none = roleLabel(QStringLiteral("Keine PDF-Vorlagen im Vorlagenordner gefunden."),
                                 QStringLiteral("error"));
        none->setObjectName(QStringLiteral("noTemplatesNote"));
        none->setAlignment(Qt::AlignCenter);
        m_formCards->addWidget(none);
        return;
    }
    for (const FormTemplates::Entry& entry : templates) {
        // A copy of its own, because the handlers below run long after the loop has moved on from
        // entry.
        const QString key = entry.key;
        auto* card = new QFrame;
        card->setObjectName(QStringLiteral("formCard_") + key);
        card->setProperty("role", QStringLiteral("card"));
        auto* cardLayout = new QVBoxLayout(card);
        auto* header = new QToolButton;
        header->setObjectName(QStringLiteral("formCardHeader_") + key);
        header->setText(entry.title);
        header->setAccessibleName(entry.title);
        header->setCheckable(true);
        header->setArrowType(Qt::RightArrow);
        header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        header->setAutoRaise(true);
        header->setFocusPolicy(Qt::StrongFocus);
        auto* subtitle = new QLabel;
        subtitle->setObjectName(QStringLiteral("formSubtitle_") + key);
        auto* body = new QWidget;
        // Cards start folded, in line with the unchecked header and its right arrow. A rebuild
        // therefore also folds cards the user had opened.
        body->setVisible(false);
        // body is the context object, so the connection ends when the body is destroyed.
        connect(header, &QToolButton::toggled, body, [header, body](bool open) {
            body->setVisible(open);
            header->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        });
        cardLayout->addWidget(header);
        cardLayout->addWidget(subtitle);
        cardLayout->addWidget(body);

        auto* bodyLayout = new QVBoxLayout(body);
        auto* topRow = new QHBoxLayout;
        auto* printOnly = new QCheckBox(QStringLiteral("Nur drucken (kein GDT-Export)"));
        printOnly->setObjectName(QStringLiteral("printOnly_") + key);
        printOnly->setAccessibleName(printOnly->text());
        // The lookup with [] creates a default entry for a form that has no state yet: not
        // print-only, with no results and an empty name.
        printOnly->setChecked(m_state.formStates[key].printOnly);
        topRow->addWidget(printOnly, 1);
        QPushButton* edit =
            button(QStringLiteral("PDF & Formeln bearbeiten"), QStringLiteral("editTemplate_") + key);
        // A single ampersand in a button text marks the shortcut letter and is not shown; doubled,
        // it appears as one.
        edit->setText(QStringLiteral("PDF && Formeln bearbeiten"));
        connect(edit, &QPushButton::clicked, this, [this, key]() { Q_EMIT editorRequested(key); });
        topRow->addWidget(edit);
        bodyLayout->addLayout(topRow);

        auto* details = new QWidget;
        auto* detailsLayout = new QVBoxLayout(details);
        detailsLayout->setContentsMargins(0, 0, 0, 0);
        // A snapshot for building the widgets. The handlers must not use it, since they have to
        // see and change the current state.
        const FormConfigState form = m_state.formStates[key];
        // Results count only with export fields: a form with results 2 but no export fields gives
        // 0, shows "Kein Ergebnis definiert" and gets no format field.
        const int counted = form.countedResults();
        auto* resultsLine =
            new QLabel(counted < 1 ? QStringLiteral("<b>Kein Ergebnis definiert</b>")
                                   : QStringLiteral("<b>%1 Ergebnis(se) definiert</b>").arg(counted));
        resultsLine->setObjectName(QStringLiteral("resultsLine_") + key);
        detailsLayout->addWidget(resultsLine);
        detailsLayout->addWidget(
            roleLabel(QStringLiteral("(wird im PDF-Konfigurator festgelegt)"), QStringLiteral("muted")));
        detailsLayout->addWidget(new QLabel(QStringLiteral("Formular-Bezeichnung:")));
        auto* name = new QLineEdit(form.customName);
        name->setObjectName(QStringLiteral("customName_") + key);
        name->setAccessibleName(QStringLiteral("Formular-Bezeichnung"));
        detailsLayout->addWidget(name);
        if (counted > 0) {
            // From two results on the label is the same and names the first two placeholders as
            // the pattern: a form with three results also takes {Ergebnis3}.
            const QString label =
                counted == 1 ? QStringLiteral("Format für die Akte. Platzhalter: {Ergebnis}")
                             : QStringLiteral("Format für die Akte. Platzhalter: {Ergebnis1}, {Ergebnis2}");
            detailsLayout->addWidget(new QLabel(label));
            auto* format = new QLineEdit(form.aktenFormat);
            format->setObjectName(QStringLiteral("aktenFormat_") + key);
            format->setAccessibleName(QStringLiteral("Format für die Akte"));
            // The subtitle does not contain the format, so unlike the name this edit needs no
            // updateSubtitle().
            connect(format, &QLineEdit::textEdited, this,
                    [this, key](const QString& text) { m_state.formStates[key].aktenFormat = text; });
            detailsLayout->addWidget(format);
        }
        // Must agree with the toggled handler below, which runs only on a change and not for the
        // initial tick.
        details->setVisible(!form.printOnly);
        bodyLayout->addWidget(details);

        // Reads the state afresh on each call, so callers must store their change first. A form
        // named "Test" with 2 counted results gives "Akte: Test (2 Ergebnis(se))", with none
        // "Akte: Test", and a print-only form a fixed text instead. Key and label are captured by
        // copy because the handlers below keep copies of this lambda.
        const auto updateSubtitle = [this, key, subtitle]() {
            const FormConfigState& state = m_state.formStates[key];
            if (state.printOnly) {
                subtitle->setText(QStringLiteral("Nur Druck (kein PVS-Export)"));
                // The role switches while the card is on show, unlike the card's own role, which
                // is set once before it appears.
                core::ui::shell::AppStyle::setRole(subtitle, QStringLiteral("warning"));
            } else {
                const int n = state.countedResults();
                subtitle->setText(QStringLiteral("Akte: ") + state.customName +
                                  (n != 0 ? QStringLiteral(" (%1 Ergebnis(se))").arg(n) : QString()));
                core::ui::shell::AppStyle::setRole(subtitle, QStringLiteral("muted"));
            }
        };
        updateSubtitle();
        // Print-only merely hides the details: name and format stay in the state and show again
        // when the tick is removed.
        connect(printOnly, &QCheckBox::toggled, this, [this, key, details, updateSubtitle](bool on) {
            m_state.formStates[key].printOnly = on;
            details->setVisible(!on);
            updateSubtitle();
        });
        // Each keystroke goes into the state, so the subtitle follows while the user types.
        connect(name, &QLineEdit::textEdited, this, [this, key, updateSubtitle](const QString& text) {
            m_state.formStates[key].customName = text;
            updateSubtitle();
        });
        m_formCards->addWidget(card);
    }
}

} // namespace vexo::forms::ui
