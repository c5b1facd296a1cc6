/*
 * Builds the controls for folders, paired tablets and printer and connects them to two different
 * stores. Typing in a folder field or a tablet name, and unpairing, change the shared m_state
 * directly, while the printer controls start an update of the core settings that runs on its own.
 * The constructor shows neither folders nor tablets; showFolders() and showTablets() bring them in
 * from the state and have to be called again when it changes elsewhere. Printers arrive through
 * setPrinters(), and refreshPrinters() redraws them from the stored settings.
 */
#include "modules/forms/ui/forms_general_settings_section.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>

#include "core/core_settings_controller.h"
#include "core/detach.h"
#include "core/ui/shell/dialog_parts.h"
#include "core/ui/shell/folder_picker.h"
#include "modules/forms/tablet/tablet_address.h"
#include "modules/forms/tablet/tablet_link.h"
#include "modules/forms/ui/forms_dialog_parts.h"
#include "platform/coro.h"

namespace vexo::forms::ui {

// state and tablets are kept as references and must outlive this widget.
FormsGeneralSettingsSection::FormsGeneralSettingsSection(FormsSettingsState& state,
                                                         const tablet::TabletLink& tablets,
                                                         const core::AppContext& context, core::Logger log,
                                                         QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_tablets(tablets)
    , m_context(context)
    , m_log(std::move(log)) {
    auto* layout = new QVBoxLayout(this);
    m_templatesDir =
        addPathPicker(layout, QStringLiteral("PDF-Vorlagen Ordner:"), QStringLiteral("templatesDirField"));
    // textEdited fires for the user's typing, not for setText(), so showFolders() can fill the
    // field without writing back to the state.
    connect(m_templatesDir, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_state.templatesDir = text; });

    auto* tabletsHeader = new QHBoxLayout;
    tabletsHeader->addWidget(roleLabel(QStringLiteral("Gekoppelte Tablets"), QStringLiteral("heading")), 1);
    QPushButton* pair = button(QStringLiteral("Neues Tablet koppeln"), QStringLiteral("pairTabletButton"));
    connect(pair, &QPushButton::clicked, this, &FormsGeneralSettingsSection::pairRequested);
    tabletsHeader->addWidget(pair);
    layout->addLayout(tabletsHeader);
    m_tabletList = new QVBoxLayout;
    layout->addLayout(m_tabletList);

    m_transferDir = addPathPicker(layout, QStringLiteral("Alternativer lokaler Ordner:"),
                                  QStringLiteral("transferDirField"));
    connect(m_transferDir, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_state.transferDir = text; });

    layout->addWidget(roleLabel(QStringLiteral("Drucker-Einstellungen"), QStringLiteral("heading")));
    m_directPrint = new QCheckBox(QStringLiteral("Globale Direktdruck-Funktion aktivieren"));
    m_directPrint->setObjectName(QStringLiteral("directPrintCheck"));
    m_directPrint->setAccessibleName(m_directPrint->text());
    layout->addWidget(m_directPrint);
    layout->addWidget(
        roleLabel(QStringLiteral("Wenn ein Formular als 'Nur Drucken' markiert ist, wird es direkt auf "
                                 "dem unten ausgewählten Drucker gedruckt, statt sich nur zu öffnen."),
                  QStringLiteral("muted")));
    m_printerLabel = new QLabel(QStringLiteral("Standarddrucker auswählen"));
    m_printer = new QComboBox;
    m_printer->setObjectName(QStringLiteral("printerChoice"));
    m_printer->setAccessibleName(QStringLiteral("Standarddrucker auswählen"));
    // Sizes the box for about 20 characters, so that a long printer name does not widen the whole
    // page.
    m_printer->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_printer->setMinimumContentsLength(20);
    m_printerLabel->setBuddy(m_printer);
    layout->addWidget(m_printerLabel);
    layout->addWidget(m_printer);
    connect(m_directPrint, &QCheckBox::toggled, this, [this](bool on) {
        // Nothing is started without core settings or when the stored value already matches. The
        // printer choice is not shown or hidden here; that is up to refreshPrinters().
        if (!m_context.coreSettings || m_context.coreSettings->values().direct_print_enabled == on)
            return;
        core::detach(
            m_context.coreSettings->update([on](core::CoreSettings& s) { s.direct_print_enabled = on; }),
            m_log);
    });
    // activated reports a choice by the user only. currentIndexChanged would also fire when
    // refreshPrinters() selects an entry, and would store a mere fallback.
    connect(m_printer, &QComboBox::activated, this, [this](int index) {
        if (!m_context.coreSettings || index < 0)
            return;
        // The name is copied now, so the update does not depend on the list, which
        // refreshPrinters() may refill.
        const QString name = m_printer->itemText(index);
        core::detach(
            m_context.coreSettings->update([name](core::CoreSettings& s) { s.selected_printer = name; }),
            m_log);
    });
    // Comes last because it touches the check box, the label and the printer list, which must all
    // exist by then.
    refreshPrinters();
}

void FormsGeneralSettingsSection::showFolders() {
    m_templatesDir->setText(m_state.templatesDir);
    m_transferDir->setText(m_state.transferDir);
}

// The names are kept, since later calls of refreshPrinters() fill the list from them again.
void FormsGeneralSettingsSection::setPrinters(QStringList names) {
    m_printers = std::move(names);
    refreshPrinters();
}

// Adds a caption and a row of text field and "…" button, and returns the field so that the caller
// can connect it. The button's object name is derived: "templatesDirField" gives
// "templatesDirFieldChoose".
QLineEdit* FormsGeneralSettingsSection::addPathPicker(QVBoxLayout* layout, const QString& label,
                                                      const QString& objectName) {
    layout->addWidget(new QLabel(label));
    auto* row = new QHBoxLayout;
    auto* field = new QLineEdit;
    field->setObjectName(objectName);
    field->setAccessibleName(label);
    auto* choose = new QToolButton;
    choose->setObjectName(objectName + QStringLiteral("Choose"));
    choose->setText(QStringLiteral("…"));
    choose->setToolTip(QStringLiteral("Ordner auswählen"));
    choose->setAccessibleName(label + QStringLiteral(" auswählen"));
    choose->setFocusPolicy(Qt::StrongFocus);
    row->addWidget(field, 1);
    row->addWidget(choose);
    layout->addLayout(row);
    connect(choose, &QToolButton::clicked, this, [this, field]() {
        // Guarded pointers, because the settings can be closed while the folder choice is still
        // open.
        QPointer<QLineEdit> target(field);
        // The lambda captures nothing and takes its pointers as parameters: a coroutine keeps
        // copies of its parameters across a suspension, but captures would vanish with this
        // temporary lambda.
        core::detach(
            [](QPointer<FormsGeneralSettingsSection> self, QPointer<QLineEdit> edit) -> QCoro::Task<> {
                if (!self)
                    co_return;
                QCoro::Task<std::optional<QString>> picking =
                    core::ui::shell::pickDirectory(self->window(), self->m_context, QString());
                const std::optional<QString> folder = co_await std::move(picking);
                // Checked again after the wait: without a folder, or with the field gone, nothing
                // happens.
                if (folder && edit)
                    edit->setText(*folder);
            }(QPointer<FormsGeneralSettingsSection>(this), target),
            m_log);
    });
    return field;
}

// Reads the stored settings anew on each call. Without core settings direct printing shows as off,
// the check box is disabled and the printer choice is hidden.
void FormsGeneralSettingsSection::refreshPrinters() {
    const bool on = m_context.coreSettings && m_context.coreSettings->values().direct_print_enabled;
    {
        // This only displays the stored value, so the toggled handler has no reason to run.
        const QSignalBlocker block(m_directPrint);
        m_directPrint->setChecked(on);
    }
    m_directPrint->setEnabled(m_context.coreSettings != nullptr);
    m_printerLabel->setVisible(on);
    m_printer->setVisible(on);
    const QSignalBlocker block(m_printer);
    m_printer->clear();
    m_printer->addItems(m_printers);
    // A saved printer that is no longer listed shows the first one without storing it.
    const QString selected =
        m_context.coreSettings ? m_context.coreSettings->values().selected_printer : QString();
    // With the printers "A" and "B", a saved "B" selects index 1 and a saved "C" index 0; an empty
    // list selects nothing (-1).
    const int index = m_printers.indexOf(selected);
    m_printer->setCurrentIndex(index >= 0 ? index : (m_printers.isEmpty() ? -1 : 0));
}

// Throws away the rows and builds them again from the state, so that the index in each row's
// object names and handlers matches the tablet's place in the list.
void FormsGeneralSettingsSection::showTablets() {
    if (!m_tabletList)
        return;
    core::ui::shell::clearLayout(m_tabletList);
    if (m_state.tablets.isEmpty()) {
        QLabel* note =
            roleLabel(QStringLiteral("Es ist noch kein Tablet gekoppelt. Formulare werden lokal auf dem PC "
                                     "geöffnet."),
                      QStringLiteral("muted"));
        note->setObjectName(QStringLiteral("noTabletNote"));
        m_tabletList->addWidget(note);
        return;
    }
    for (int i = 0; i < m_state.tablets.size(); ++i) {
        // This reference serves only while the row is built; the handlers take copies of the id
        // and the index and look the tablet up again.
        const tablet::TabletDevice& device = m_state.tablets.at(i);
        auto* entry = new QFrame;
        entry->setObjectName(QStringLiteral("tabletEntry%1").arg(i));
        entry->setProperty("role", QStringLiteral("card"));
        auto* row = new QHBoxLayout(entry);
        auto* text = new QVBoxLayout;
        auto* name = new QLineEdit(device.name);
        name->setObjectName(QStringLiteral("tabletName%1").arg(i));
        name->setAccessibleName(QStringLiteral("Name des Tablets"));
        // The index alone is not enough: after a removal, and until the rows are rebuilt, it can
        // point to the next tablet. Comparing the id keeps a name from landing on the wrong one.
        connect(name, &QLineEdit::textEdited, this, [this, id = device.id, i](const QString& value) {
            if (i < m_state.tablets.size() && m_state.tablets[i].id == id)
                m_state.tablets[i].name = value;
        });
        text->addWidget(name);
        QString line;
        QLabel* status = nullptr;
        // The time of the last heartbeat is added only when one is known, and only for an accepted
        // address; otherwise the line turns into a warning that quotes the stored value.
        if (tablet::isValidTabletReceiverUrl(device.ip)) {
            line = QStringLiteral("IP: ") + device.ip;
            if (const std::optional<QDateTime> beat = m_tablets.lastHeartbeatFor(device.id))
                line += QStringLiteral(" • Letzter Heartbeat: ") +
                        beat->toLocalTime().toString(QStringLiteral("HH:mm:ss"));
            status = roleLabel(line, QStringLiteral("muted"));
        } else {
            line = QStringLiteral("Ungültige IP (") + device.ip +
                   QStringLiteral(") – warte auf gültigen Heartbeat");
            status = roleLabel(line, QStringLiteral("warning"));
        }
        status->setObjectName(QStringLiteral("tabletStatus%1").arg(i));
        text->addWidget(status);
        row->addLayout(text, 1);
        QPushButton* remove = button(QStringLiteral("Entkoppeln"), QStringLiteral("removeTablet%1").arg(i));
        remove->setToolTip(QStringLiteral("Tablet entkoppeln"));
        remove->setAccessibleName(QStringLiteral("Tablet entkoppeln: ") + device.name);
        remove->setProperty("role", QStringLiteral("destructive"));
        connect(remove, &QPushButton::clicked, this, [this, i]() {
            if (i < m_state.tablets.size())
                m_state.tablets.removeAt(i);
            // The rebuild clears the rows, this button among them, so it is queued until the click
            // has been handled. Of three tablets with the first removed, the other two then become
            // rows 0 and 1.
            QMetaObject::invokeMethod(this, &FormsGeneralSettingsSection::showTablets, Qt::QueuedConnection);
        });
        row->addWidget(remove);
        m_tabletList->addWidget(entry);
    }
}

} // namespace vexo::forms::ui
