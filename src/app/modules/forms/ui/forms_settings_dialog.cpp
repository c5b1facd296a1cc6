#include "modules/forms/ui/forms_settings_dialog.h"
#include "core/ui/shell/folder_picker.h"
#include "modules/forms/forms_log.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoro/QCoroSignal>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "core/core_settings_controller.h"
#include "core/detach.h"
#include "core/secret_store.h"
#include "core/ui/settings/global_settings_dialog.h"
#include "core/ui/settings/log_viewer_dialog.h"
#include "core/ui/shell/app_style.h"
#include "core/ui/shell/collapsible_section.h"
#include "core/ui/shell/dialog_parts.h"
#include "core/ui/shell/message_bar.h"
#include "core/utils/counted.h"
#include "modules/forms/forms_config_file.h"
#include "modules/forms/tablet/tablet_address.h"
#include "modules/forms/tablet/tablet_link.h"
#include "modules/forms/tablet/tablet_pairing_flow.h"
#include "modules/forms/tablet/tablet_pairing_server.h"
#include "modules/forms/ui/form_choice_dialog.h"
#include "modules/forms/ui/forms_dialog_parts.h"
#include "modules/forms/vexoforms_controller.h"
#include "platform/app_error.h"
#include "platform/clock.h"
#include "platform/dialog_service.h"
#include "platform/file_worker.h"
#include "platform/printer_list.h"
#include "platform/process_runner.h"

namespace vexo::forms::ui {

using json = nlohmann::ordered_json;

namespace {

constexpr const char* kSecretPrefix = "vexoforms_tablet_pairing_";

QString fileTimeName(const QString& folder, const QDateTime& now) {
    return QDir(folder).filePath(QStringLiteral("vexoforms_export_") +
                                 QString::number(now.toMSecsSinceEpoch()) + QStringLiteral(".json"));
}

// The printers lpstat names; a failure is logged and leaves the list empty.
QCoro::Task<QStringList> systemPrinterNames(core::Logger log) {
    platform::SystemProcessRunner runner;
    platform::PrinterList printers(runner);
    QCoro::Task<platform::PrinterList::Result> asking = printers.systemPrinters();
    const platform::PrinterList::Result result = co_await std::move(asking);
    if (!result.error.isEmpty())
        log.warn(QStringLiteral("Druckerliste nicht verfügbar: ") + result.error);
    co_return result.names;
}

} // namespace

FormsSettingsDialog::FormsSettingsDialog(VexoformsController& controller, const core::AppContext& context,
                                         core::Logger log, QWidget* parent)
    : QDialog(parent)
    , m_controller(controller)
    , m_context(context)
    , m_log(std::move(log)) {
    setObjectName(QStringLiteral("formsSettingsDialog"));
    setWindowTitle(QStringLiteral("Erweiterte Einstellungen"));
    setModal(true);

    m_loadingLabel = roleLabel(QStringLiteral("Konfiguration wird geladen …"), QStringLiteral("muted"));
    m_loadingLabel->setObjectName(QStringLiteral("formsSettingsLoading"));
    m_loadingLabel->setAlignment(Qt::AlignCenter);

    m_content = new QWidget;
    m_content->setVisible(false);
    auto* column = new QVBoxLayout(m_content);
    column->setSpacing(4);
    buildGeneral(core::ui::shell::addCollapsibleSection(column, QStringLiteral("Allgemein"),
                                                        QStringLiteral("generalSection")));
    buildFormManagement(core::ui::shell::addCollapsibleSection(column, QStringLiteral("Formularmanagement"),
                                                               QStringLiteral("formManagementSection")));
    buildLog(core::ui::shell::addCollapsibleSection(column, QStringLiteral("Protokoll / Fehleranalyse"),
                                                    QStringLiteral("logSection")));
    column->addStretch();

    auto* scroll = new QScrollArea;
    scroll->setAccessibleName(QStringLiteral("Erweiterte Einstellungen"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(m_content);

    // In the dialog before its default is set: a button outside any dialog cannot become its default.
    auto* buttons = new QDialogButtonBox(this);
    buttons->setCenterButtons(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAccessibleName(QStringLiteral("Abbrechen"));
    QPushButton* save = buttons->addButton(QStringLiteral("Speichern"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("saveButton"));
    save->setAccessibleName(QStringLiteral("Speichern"));
    save->setDefault(true);
    // "Abbrechen" is the user's choice to discard; Escape and the window's close button ask first.
    connect(cancel, &QPushButton::clicked, this, [this]() { QDialog::reject(); });
    connect(save, &QPushButton::clicked, this, [this]() { core::detach(saveConfig(), m_log); });

    m_messages = new core::ui::shell::MessageBar(this);
    m_messages->setObjectName(QStringLiteral("formsSettingsMessage"));

    auto* heading = new QLabel(QStringLiteral("Erweiterte Einstellungen"));
    // The dialog's own title, no larger than the headings of other dialogs.
    heading->setProperty("role", QStringLiteral("heading"));
    heading->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(m_loadingLabel);
    layout->addWidget(scroll, 1);
    layout->addWidget(m_messages);
    layout->addWidget(buttons);

    // 800 wide and most of the screen tall, but never more than the screen offers.
    QSize size(800, 700);
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        size = QSize(std::min(800, area.width() - 40), int(area.height() * 0.85));
    }
    resize(size);

    if (m_context.coreSettings)
        connect(m_context.coreSettings, &core::CoreSettingsController::changed, this,
                &FormsSettingsDialog::refreshPrinters);
    connect(&m_controller, &VexoformsController::changed, this, &FormsSettingsDialog::showTablets);
    setPrinterSource([log = m_log]() { return systemPrinterNames(log); });
    core::detach(loadConfig(), m_log);
}

void FormsSettingsDialog::reject() {
    if (m_loading || !m_state.hasUnsavedChanges()) {
        QDialog::reject();
        return;
    }
    core::ui::shell::askBeforeDiscarding(this, m_context.dialogs, m_log, [this]() { QDialog::reject(); });
}

void FormsSettingsDialog::setPrinterSource(PrinterSource source) {
    m_printerSource = std::move(source);
    if (!m_printerSource)
        return;
    QPointer<FormsSettingsDialog> self(this);
    core::detach(
        [](QPointer<FormsSettingsDialog> dialog, PrinterSource asking) -> QCoro::Task<> {
            QCoro::Task<QStringList> task = asking();
            const QStringList names = co_await std::move(task);
            if (!dialog)
                co_return;
            dialog->m_printers = names;
            dialog->refreshPrinters();
        }(self, m_printerSource),
        m_log);
}

QLineEdit* FormsSettingsDialog::addPathPicker(QVBoxLayout* layout, const QString& label,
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
        QPointer<QLineEdit> target(field);
        core::detach(
            [](QPointer<FormsSettingsDialog> self, QPointer<QLineEdit> edit) -> QCoro::Task<> {
                if (!self)
                    co_return;
                QCoro::Task<std::optional<QString>> picking =
                    core::ui::shell::pickDirectory(self, self->m_context, QString());
                const std::optional<QString> folder = co_await std::move(picking);
                if (folder && edit)
                    edit->setText(*folder);
            }(QPointer<FormsSettingsDialog>(this), target),
            m_log);
    });
    return field;
}

void FormsSettingsDialog::buildGeneral(QWidget* section) {
    auto* layout = new QVBoxLayout(section);
    m_templatesDir =
        addPathPicker(layout, QStringLiteral("PDF-Vorlagen Ordner:"), QStringLiteral("templatesDirField"));
    connect(m_templatesDir, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_state.templatesDir = text; });

    auto* tabletsHeader = new QHBoxLayout;
    tabletsHeader->addWidget(roleLabel(QStringLiteral("Gekoppelte Tablets"), QStringLiteral("heading")), 1);
    QPushButton* pair = button(QStringLiteral("Neues Tablet koppeln"), QStringLiteral("pairTabletButton"));
    connect(pair, &QPushButton::clicked, this, [this]() { core::detach(pairNewTablet(), m_log); });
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
    m_printer->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_printer->setMinimumContentsLength(20);
    m_printerLabel->setBuddy(m_printer);
    layout->addWidget(m_printerLabel);
    layout->addWidget(m_printer);
    connect(m_directPrint, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_context.coreSettings || m_context.coreSettings->values().direct_print_enabled == on)
            return;
        core::detach(
            m_context.coreSettings->update([on](core::CoreSettings& s) { s.direct_print_enabled = on; }),
            m_log);
    });
    connect(m_printer, &QComboBox::activated, this, [this](int index) {
        if (!m_context.coreSettings || index < 0)
            return;
        const QString name = m_printer->itemText(index);
        core::detach(
            m_context.coreSettings->update([name](core::CoreSettings& s) { s.selected_printer = name; }),
            m_log);
    });
    refreshPrinters();
}

void FormsSettingsDialog::refreshPrinters() {
    const bool on = m_context.coreSettings && m_context.coreSettings->values().direct_print_enabled;
    {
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
    const int index = m_printers.indexOf(selected);
    m_printer->setCurrentIndex(index >= 0 ? index : (m_printers.isEmpty() ? -1 : 0));
}

void FormsSettingsDialog::showTablets() {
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
        const tablet::TabletDevice& device = m_state.tablets.at(i);
        auto* entry = new QFrame;
        entry->setObjectName(QStringLiteral("tabletEntry%1").arg(i));
        entry->setProperty("role", QStringLiteral("card"));
        auto* row = new QHBoxLayout(entry);
        auto* text = new QVBoxLayout;
        auto* name = new QLineEdit(device.name);
        name->setObjectName(QStringLiteral("tabletName%1").arg(i));
        name->setAccessibleName(QStringLiteral("Name des Tablets"));
        connect(name, &QLineEdit::textEdited, this, [this, id = device.id, i](const QString& value) {
            if (i < m_state.tablets.size() && m_state.tablets[i].id == id)
                m_state.tablets[i].name = value;
        });
        text->addWidget(name);
        QString line;
        QLabel* status = nullptr;
        if (tablet::isValidTabletReceiverUrl(device.ip)) {
            line = QStringLiteral("IP: ") + device.ip;
            if (const std::optional<QDateTime> beat = m_controller.tablets().lastHeartbeatFor(device.id))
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
            QMetaObject::invokeMethod(this, &FormsSettingsDialog::showTablets, Qt::QueuedConnection);
        });
        row->addWidget(remove);
        m_tabletList->addWidget(entry);
    }
}

void FormsSettingsDialog::buildFormManagement(QWidget* section) {
    auto* layout = new QVBoxLayout(section);
    m_formsSubtitle = roleLabel(QString(), QStringLiteral("muted"));
    m_formsSubtitle->setObjectName(QStringLiteral("formsSubtitle"));
    layout->addWidget(m_formsSubtitle);
    auto* actions = new QHBoxLayout;
    actions->addStretch();
    QPushButton* importButton =
        button(QStringLiteral("Konfigurationen importieren"), QStringLiteral("importButton"));
    QPushButton* exportButton =
        button(QStringLiteral("Konfigurationen exportieren"), QStringLiteral("exportButton"));
    connect(importButton, &QPushButton::clicked, this,
            [this]() { core::detach(importConfigurations(), m_log); });
    connect(exportButton, &QPushButton::clicked, this,
            [this]() { core::detach(exportConfigurations(), m_log); });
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

QStringList FormsSettingsDialog::templateKeys() const {
    return m_controller.catalog().templates().keys();
}

PdfFormConfig FormsSettingsDialog::cardConfig(const QString& key) const {
    const std::string member = FormConfigState::matchKey(m_state.raw, key);
    const auto it = m_state.raw.find(member);
    PdfFormConfig config =
        PdfFormConfig::fromJson(it != m_state.raw.end() && it->is_object() ? *it : json::object());
    const FormConfigState& form = m_state.formStates[key];
    config.printOnly = form.printOnly;
    config.results = form.countedResults();
    config.customName = form.customName;
    config.aktenFormat = form.countedResults() > 0 ? form.aktenFormat : QString();
    return config;
}

void FormsSettingsDialog::showForms() {
    core::ui::shell::clearLayout(m_formCards);
    const FormTemplates& templates = m_controller.catalog().templates();
    m_formsSubtitle->setText(
        core::counted(templates.size(), QStringLiteral("Formular"), QStringLiteral("Formular(e)")) +
        QStringLiteral(" konfiguriert"));
    m_formsCount->setText(
        core::counted(templates.size(), QStringLiteral("Vorlage"), QStringLiteral("Vorlagen")) +
        QStringLiteral(" im Ordner"));
    if (templates.isEmpty()) {
        QLabel* none = roleLabel(QStringLiteral("Keine PDF-Vorlagen im Vorlagenordner gefunden."),
                                 QStringLiteral("error"));
        none->setObjectName(QStringLiteral("noTemplatesNote"));
        none->setAlignment(Qt::AlignCenter);
        m_formCards->addWidget(none);
        return;
    }
    for (const FormTemplates::Entry& entry : templates) {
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
        body->setVisible(false);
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
        printOnly->setChecked(m_state.formStates[key].printOnly);
        topRow->addWidget(printOnly, 1);
        QPushButton* edit =
            button(QStringLiteral("PDF & Formeln bearbeiten"), QStringLiteral("editTemplate_") + key);
        edit->setText(QStringLiteral("PDF && Formeln bearbeiten"));
        connect(edit, &QPushButton::clicked, this, [this, key]() { core::detach(openEditor(key), m_log); });
        topRow->addWidget(edit);
        bodyLayout->addLayout(topRow);

        auto* details = new QWidget;
        auto* detailsLayout = new QVBoxLayout(details);
        detailsLayout->setContentsMargins(0, 0, 0, 0);
        const FormConfigState form = m_state.formStates[key];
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
            const QString label =
                counted == 1 ? QStringLiteral("Format für die Akte. Platzhalter: {Ergebnis}")
                             : QStringLiteral("Format für die Akte. Platzhalter: {Ergebnis1}, {Ergebnis2}");
            detailsLayout->addWidget(new QLabel(label));
            auto* format = new QLineEdit(form.aktenFormat);
            format->setObjectName(QStringLiteral("aktenFormat_") + key);
            format->setAccessibleName(QStringLiteral("Format für die Akte"));
            connect(format, &QLineEdit::textEdited, this,
                    [this, key](const QString& text) { m_state.formStates[key].aktenFormat = text; });
            detailsLayout->addWidget(format);
        }
        details->setVisible(!form.printOnly);
        bodyLayout->addWidget(details);

        const auto updateSubtitle = [this, key, subtitle]() {
            const FormConfigState& state = m_state.formStates[key];
            if (state.printOnly) {
                subtitle->setText(QStringLiteral("Nur Druck (kein PVS-Export)"));
                core::ui::shell::AppStyle::setRole(subtitle, QStringLiteral("warning"));
            } else {
                const int n = state.countedResults();
                subtitle->setText(QStringLiteral("Akte: ") + state.customName +
                                  (n != 0 ? QStringLiteral(" (%1 Ergebnis(se))").arg(n) : QString()));
                core::ui::shell::AppStyle::setRole(subtitle, QStringLiteral("muted"));
            }
        };
        updateSubtitle();
        connect(printOnly, &QCheckBox::toggled, this, [this, key, details, updateSubtitle](bool on) {
            m_state.formStates[key].printOnly = on;
            details->setVisible(!on);
            updateSubtitle();
        });
        connect(name, &QLineEdit::textEdited, this, [this, key, updateSubtitle](const QString& text) {
            m_state.formStates[key].customName = text;
            updateSubtitle();
        });
        m_formCards->addWidget(card);
    }
}

void FormsSettingsDialog::buildLog(QWidget* section) {
    auto* layout = new QVBoxLayout(section);
    QPushButton* logs =
        button(QStringLiteral("Vexoforms Logs anzeigen"), QStringLiteral("showFormsLogsButton"));
    connect(logs, &QPushButton::clicked, this, [this]() {
        if (!m_context.dialogs)
            return;
        auto* viewer =
            new core::ui::settings::LogViewerDialog(m_context.logDatabase, m_log.module(), *m_context.dialogs,
                                                    this, m_context.logOf(core::kSystemModule));
        viewer->setAttribute(Qt::WA_DeleteOnClose);
        viewer->open();
    });
    layout->addWidget(logs);
}

QCoro::Task<> FormsSettingsDialog::loadConfig() {
    QPointer<FormsSettingsDialog> self(this);
    QCoro::Task<FormsConfigLoad> reading = m_controller.catalog().configStore().loadForEdit();
    FormsConfigLoad loaded = co_await std::move(reading);
    if (!self)
        co_return;
    if (loaded.state == FormsConfigLoad::State::Failed) {
        m_log.error(QStringLiteral("Fehler beim Laden von config.json: ") + loaded.error);
        m_messages->showError(QStringLiteral("Fehler beim Laden von config.json: ") + loaded.error);
    }
    m_state.load(std::move(loaded), templateKeys());
    m_templatesDir->setText(m_state.templatesDir);
    m_transferDir->setText(m_state.transferDir);
    showTablets();
    showForms();
    m_loading = false;
    m_loadingLabel->setVisible(false);
    m_content->setVisible(true);
    Q_EMIT loadingFinished();
}

QCoro::Task<> FormsSettingsDialog::deleteSecrets(QStringList ids) {
    const core::Logger log = m_log; // the dialog may close while the keychain answers
    core::SecretStore* secrets = m_controller.tablets().secretStore();
    if (!secrets)
        co_return;
    for (const QString& id : ids) {
        if (id.isEmpty())
            continue;
        try {
            QCoro::Task<> removing = secrets->remove(QString::fromLatin1(kSecretPrefix) + id);
            co_await std::move(removing);
        } catch (const std::exception& e) {
            log.warn(QStringLiteral("Tablet-Schlüssel konnte nicht gelöscht werden: ") +
                     platform::errorText(e));
        }
    }
}

QCoro::Task<bool> FormsSettingsDialog::saveConfig() {
    QPointer<FormsSettingsDialog> self(this);
    // Saving from the empty state of a load still running would lose the file's content.
    if (m_loading)
        co_return false;
    if (!m_state.canWrite()) {
        m_messages->showError(QStringLiteral("Fehler beim Laden von config.json: ") + m_state.loadError());
        co_return false;
    }
    try {
        QCoro::Task<> writing = writeState();
        co_await std::move(writing);
    } catch (const std::exception& e) {
        if (self)
            self->m_messages->showError(QStringLiteral("Fehler beim Speichern: ") + platform::errorText(e));
        co_return false;
    }
    if (self)
        accept();
    co_return true;
}

QCoro::Task<> FormsSettingsDialog::writeState() {
    if (!m_state.canWrite())
        throw platform::StorageError(QStringLiteral("Fehler beim Laden von config.json: ") +
                                     m_state.loadError());
    QPointer<FormsSettingsDialog> self(this);
    // Addresses that heartbeats wrote meanwhile are taken from the file as it is at the write.
    auto edited = std::make_shared<FormsSettingsState>(m_state);
    QCoro::Task<std::optional<json>> writing =
        m_controller.catalog().configStore().update([edited](json& config) {
            edited->mergeHeartbeatAddresses(config);
            edited->syncToRaw();
            config = edited->raw;
            return true;
        });
    co_await std::move(writing);
    if (!self)
        co_return;
    m_state = *edited;
    m_state.markSaved();
    const QStringList removed = m_state.removedTabletIds();
    m_state.markTabletsWritten();
    QCoro::Task<> deleting = deleteSecrets(removed);
    co_await std::move(deleting);
}

QCoro::Task<> FormsSettingsDialog::writeMembers(QStringList members) {
    // The pairing's records and the editor write at once: they re-read the file and replace only
    // their own members, so heartbeat addresses and the dialog's unsaved edits are not written with
    // them.
    if (!m_state.canWrite())
        throw platform::StorageError(QStringLiteral("Fehler beim Laden von config.json: ") +
                                     m_state.loadError());
    QPointer<FormsSettingsDialog> self(this);
    const json source = m_state.raw;
    QCoro::Task<std::optional<json>> writing =
        m_controller.catalog().configStore().update([members, source](json& config) {
            for (const QString& name : members) {
                const auto value = source.find(name.toStdString());
                const std::string target = FormConfigState::matchKey(config, name);
                if (value == source.end())
                    config.erase(target);
                else
                    config[target] = *value;
            }
            return true;
        });
    co_await std::move(writing);
    if (self)
        m_state.markMembersSaved(members);
}

QCoro::Task<> FormsSettingsDialog::pairNewTablet() {
    if (m_loading || !m_context.dialogs)
        co_return;
    QPointer<FormsSettingsDialog> self(this);
    auto flow = std::make_unique<tablet::TabletPairingFlow>(
        m_controller.tablets(), *m_context.dialogs,
        [self](const QString& text, core::ui::shell::MessageBar::Kind kind, int ms) {
            if (self)
                self->m_messages->showMessage(text, kind, ms);
        });
    // The pairing's records go into the dialog's configuration too, so that "Speichern" keeps them.
    flow->setRecordPairing([self](json records) -> QCoro::Task<> {
        if (!self)
            throw platform::StateError(QStringLiteral("Der Einstellungsdialog wurde geschlossen."));
        QStringList members;
        for (auto it = records.begin(); it != records.end(); ++it) {
            self->m_state.raw[it.key()] = it.value();
            members << QString::fromStdString(it.key());
        }
        QCoro::Task<> writing = self->writeMembers(members);
        co_await std::move(writing);
    });
    // A paired tablet is written with the dialog's whole state, the folders included.
    flow->setAddTablet([self](tablet::TabletDevice device) -> QCoro::Task<> {
        if (!self)
            throw platform::StateError(QStringLiteral("Der Einstellungsdialog wurde geschlossen."));
        self->m_state.tablets.append(device);
        self->showTablets();
        QCoro::Task<> writing = self->writeState();
        co_await std::move(writing);
    });
    QCoro::Task<std::optional<tablet::TabletDevice>> running = flow->run(this);
    co_await std::move(running);
}

QCoro::Task<> FormsSettingsDialog::openEditor(QString key) {
    QPointer<FormsSettingsDialog> self(this);
    QString folder = m_state.templatesDir.trimmed();
    if (folder.isEmpty())
        folder = m_controller.catalog().templatesDir();
    const QString pdf = QDir(folder).filePath(key + QStringLiteral(".pdf"));
    QCoro::Task<bool> looking = m_controller.catalog().fileWorker()->run(
        [pdf](const platform::FileLayer& files) { return files.stat(pdf).exists; });
    const bool exists = co_await std::move(looking);
    if (!self)
        co_return;
    if (!exists) {
        m_messages->showError(QStringLiteral("PDF-Datei nicht gefunden!"));
        co_return;
    }
    try {
        const PdfFormConfig config = cardConfig(key);
        Q_EMIT templateEditorRequested(key, pdf, config);
    } catch (const std::exception& e) {
        m_messages->showError(QStringLiteral("Fehler: ") + platform::errorText(e));
    }
}

QCoro::Task<> FormsSettingsDialog::saveFromEditor(QString key, PdfFormConfig config) {
    QPointer<FormsSettingsDialog> self(this);
    const std::string member = FormConfigState::matchKey(m_state.raw, key);
    FormConfigState& form = m_state.formStates[key];
    form.hasExportFields = std::any_of(config.exportFields.cbegin(), config.exportFields.cend(),
                                       [](const QString& f) { return !f.trimmed().isEmpty(); });
    form.results = form.hasExportFields ? std::clamp(config.results, 0, FormConfigState::kMaxResults) : 0;
    if (form.hasExportFields && form.results > 0 && form.aktenFormat.trimmed().isEmpty())
        form.aktenFormat = FormConfigState::defaultFormatOnSave(form.customName, form.results);
    else if (!form.hasExportFields || form.results == 0)
        form.aktenFormat.clear();
    config.printOnly = form.printOnly;
    config.results = form.results;
    config.customName = form.customName;
    config.aktenFormat = form.aktenFormat;
    m_state.raw[member] = config.toJson();
    QCoro::Task<> writing = writeMembers({QString::fromStdString(member)});
    co_await std::move(writing);
    if (self)
        showForms();
}

QCoro::Task<std::optional<QStringList>> FormsSettingsDialog::askChoice(ChoiceRequest request) {
    if (!m_context.dialogs)
        return showFormChoice(this, std::move(request));
    return m_context.dialogs->ask(QStringLiteral("formChoiceDialog"),
                                  [this, request]() { return showFormChoice(this, request); });
}

QCoro::Task<> FormsSettingsDialog::exportConfigurations() {
    if (m_loading || !m_context.dialogs)
        co_return;
    const core::Logger log = m_log;
    QPointer<FormsSettingsDialog> self(this);
    ChoiceRequest request;
    request.title = QStringLiteral("Formularkonfigurationen exportieren");
    request.acceptText = QStringLiteral("Exportieren");
    for (const FormTemplates::Entry& entry : m_controller.catalog().templates())
        request.items.append({entry.key, entry.title});
    QCoro::Task<std::optional<QStringList>> choosing = askChoice(request);
    const std::optional<QStringList> chosen = co_await std::move(choosing);
    if (!self || !chosen || chosen->isEmpty())
        co_return;
    QString target;
    try {
        QCoro::Task<QString> locating = m_controller.catalog().getConfigDirectory();
        const QString configDir = co_await std::move(locating);
        if (!self)
            co_return;
        platform::FolderRequest folderRequest;
        folderRequest.initialFolder = configDir;
        QCoro::Task<std::optional<QString>> picking = m_context.dialogs->folder(this, folderRequest);
        const std::optional<QString> folder = co_await std::move(picking);
        if (!self || !folder)
            co_return;
        m_state.syncToRaw();
        const json out = m_state.exportObject(*chosen);
        target = fileTimeName(*folder, m_controller.tablets().clock().now());
        const std::string text = out.dump(4, ' ', false, json::error_handler_t::replace);
        QCoro::Task<> writing =
            m_controller.catalog().fileWorker()->run([target, text](const platform::FileLayer& files) {
                QString error;
                if (!files.writeAtomic(target, QByteArray::fromStdString(text), &error))
                    throw platform::StorageError(QStringLiteral("Export konnte nicht geschrieben werden: ") +
                                                 error);
            });
        co_await std::move(writing);
    } catch (const std::exception& e) {
        log.error(QStringLiteral("Export fehlgeschlagen: ") + platform::errorText(e));
        if (self)
            self->m_messages->showError(QStringLiteral("Fehler beim Export: ") + platform::errorText(e));
        co_return;
    }
    if (self)
        m_messages->showSuccess(QStringLiteral("Erfolgreich exportiert nach:\n") +
                                QDir::toNativeSeparators(target));
}

QCoro::Task<> FormsSettingsDialog::importConfigurations() {
    if (m_loading || !m_context.dialogs)
        co_return;
    QPointer<FormsSettingsDialog> self(this);
    try {
        QCoro::Task<QString> locating = m_controller.catalog().getConfigDirectory();
        const QString configDir = co_await std::move(locating);
        if (!self)
            co_return;
        platform::FileRequest fileRequest;
        fileRequest.title = QStringLiteral("Konfigurationen importieren");
        fileRequest.initialPath = configDir;
        fileRequest.filter = QStringLiteral("JSON-Dateien (*.json)");
        QCoro::Task<std::optional<QString>> picking = m_context.dialogs->file(this, fileRequest);
        const std::optional<QString> path = co_await std::move(picking);
        if (!self || !path)
            co_return;
        const QString file = *path;
        QCoro::Task<std::optional<QByteArray>> reading = m_controller.catalog().fileWorker()->run(
            [file](const platform::FileLayer& files) { return files.read(file); });
        const std::optional<QByteArray> bytes = co_await std::move(reading);
        if (!bytes)
            throw platform::StorageError(QStringLiteral("Die Datei konnte nicht gelesen werden."));
        const json imported = parseFormsImport(*bytes);
        if (!self)
            co_return;
        ChoiceRequest request;
        request.title = QStringLiteral("Formularkonfigurationen importieren");
        request.hint = QStringLiteral("Folgende Konfigurationen wurden gefunden. Welche möchten Sie "
                                      "importieren (überschreibt bestehende)?");
        request.acceptText = QStringLiteral("Importieren");
        for (auto it = imported.begin(); it != imported.end(); ++it) {
            const QString name = QString::fromStdString(it.key());
            request.items.append({name, name});
            request.chosen << name;
        }
        QCoro::Task<std::optional<QStringList>> choosing = askChoice(request);
        const std::optional<QStringList> chosen = co_await std::move(choosing);
        if (!self || !chosen || chosen->isEmpty())
            co_return;
        m_state.syncToRaw();
        m_state.importMembers(imported, *chosen, templateKeys());
        m_templatesDir->setText(m_state.templatesDir);
        m_transferDir->setText(m_state.transferDir);
        showForms();
        m_messages->showSuccess(
            QStringLiteral("Konfigurationen erfolgreich importiert. Bitte auf 'Speichern' klicken."));
    } catch (const std::exception& e) {
        if (self)
            self->m_messages->showError(QStringLiteral("Fehler beim Import: ") + platform::errorText(e));
    }
}

} // namespace vexo::forms::ui
