/*
 * Builds three stacked pages once (no templates, selection, processing) and afterwards only
 * switches between them and refills them. The controller's changed signal leads to redraw(), which
 * reads everything anew from the controller and picks the page by its index, so the order in which
 * the constructor adds the pages must match the numbers there. Choosing a list entry passes its
 * key to startForm(), which settles between PC and tablet, asks through askWhichTablet() if
 * several tablets are available, and hands the job to the controller without waiting for it.
 * Progress then comes back through the same changed signal.
 */
#include "modules/forms/ui/forms_screen.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app_icons.h"
#include "core/detach.h"
#include "core/ui/shell/app_style.h"
#include "core/ui/shell/message_bar.h"
#include "modules/forms/format_dob.h"
#include "modules/forms/tablet/tablet_device.h"
#include "modules/forms/ui/screen_run_context.h"
#include "modules/forms/vexoforms_controller.h"
#include "platform/dialog_service.h"

namespace vexo::forms::ui {

namespace {

// Long enough to be read by someone who comes back to the screen from the tablet.
constexpr int kRefusedFormMessageMs = 30 * 1000;

// Returns the widget with its own type, so that creating, naming and assigning fit in one
// expression.
template <typename W> W* named(W* widget, const char* objectName, const QString& accessibleName) {
    widget->setObjectName(QString::fromLatin1(objectName));
    widget->setAccessibleName(accessibleName);
    return widget;
}

// The text doubles as the accessible name at creation. Labels whose text changes later, such as
// the status and the patient line, need both set again, which redraw() does. An empty role leaves
// the default style.
QLabel* label(const QString& text, const char* objectName, const QString& role = {}) {
    auto* l = named(new QLabel(text), objectName, text);
    l->setWordWrap(true);
    if (!role.isEmpty())
        core::ui::shell::AppStyle::setRole(l, role);
    return l;
}

} // namespace

// The pages are created without a parent and become owned by the stack when they are added to it.
// The final redraw() is needed because the changed signal reports only later changes; without it
// page 0 would show even when templates exist.
FormsScreen::FormsScreen(VexoformsController& controller, platform::DialogService& dialogs, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_dialogs(dialogs) {
    setObjectName(QStringLiteral("formsScreen"));
    auto* layout = new QVBoxLayout(this);

    auto* header = new QHBoxLayout;
    header->addWidget(label(QStringLiteral("Vexoforms"), "formsTitle", QStringLiteral("title")));
    header->addStretch();
    m_settingsButton =
        named(new QToolButton, "formsSettingsButton", QStringLiteral("Vexoforms Einstellungen"));
    m_settingsButton->setToolTip(QStringLiteral("Vexoforms Einstellungen"));
    m_settingsButton->setIcon(core::appIcon(core::AppIcon::Preferences));
    connect(m_settingsButton, &QToolButton::clicked, this, &FormsScreen::settingsRequested);
    m_closeButton = named(new QToolButton, "formsCloseButton", QStringLiteral("Modul schließen"));
    m_closeButton->setToolTip(QStringLiteral("Modul schließen"));
    m_closeButton->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    // This button is hidden while a form is being processed; the cancel button of the processing
    // page then offers the same closeTab() call.
    connect(m_closeButton, &QToolButton::clicked, this,
            [this]() { core::detach(m_controller.requests().closeTab(), m_controller.log()); });
    header->addWidget(m_settingsButton);
    header->addWidget(m_closeButton);
    layout->addLayout(header);

    // The pages get their index from the order of the addWidget() calls below: 0 without
    // templates, 1 selection, 2 processing. redraw() uses these numbers directly, so a page
    // inserted in between shifts them.
    m_faces = named(new QStackedWidget, "formsFaces", QStringLiteral("Formulare"));
    layout->addWidget(m_faces, 1);

    // No templates.
    auto* empty = new QWidget;
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch();
    QLabel* none =
        label(QStringLiteral("Keine PDF-Vorlagen gefunden.\nBitte prüfen Sie die Ordner-Einstellungen "
                             "über das Zahnrad."),
              "formsNoTemplates", QStringLiteral("muted"));
    none->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(none);
    emptyLayout->addStretch();
    m_faces->addWidget(empty);

    // Selection.
    auto* selection = new QWidget;
    auto* selLayout = new QVBoxLayout(selection);
    // Status and patient line start empty; redraw() fills them and hides the status box while
    // there is no message.
    m_status = label({}, "formsStatus", QStringLiteral("statusBox"));
    m_patient = label({}, "formsPatient", QStringLiteral("heading"));
    m_testHint =
        label(QStringLiteral("Testmodus: Das Dokument wird verschlüsselt übertragen, aber nicht per GDT "
                             "oder FHIR zurückgemeldet."),
              "formsTestHint", QStringLiteral("muted"));
    selLayout->addWidget(m_status);
    selLayout->addWidget(m_patient);
    selLayout->addWidget(m_testHint);
    selLayout->addWidget(
        label(QStringLiteral("Bitte Dokument zur Bearbeitung wählen:"), "formsChooseHeading"));
    m_templates = named(new QListWidget, "formsTemplateList", QStringLiteral("PDF-Vorlagen"));
    m_templates->setIconSize(QSize(24, 24));
    m_templates->setSpacing(3);
    // The key comes from the item's user data, because the visible text is the title with an arrow
    // appended and cannot serve as a key.
    connect(m_templates, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        core::detach(startForm(item->data(Qt::UserRole).toString()), m_controller.log());
    });
    // A tap starts the form; where a tap already activates the entry, that alone is enough.
    if (!style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick))
        connect(m_templates, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
            core::detach(startForm(item->data(Qt::UserRole).toString()), m_controller.log());
        });
    selLayout->addWidget(m_templates, 1);
    m_faces->addWidget(selection);

    // Processing.
    auto* processing = new QWidget;
    auto* procLayout = new QVBoxLayout(processing);
    procLayout->addStretch();
    auto* busy = named(new QProgressBar, "formsBusy", QStringLiteral("Dokument wird bearbeitet"));
    // A range from 0 to 0 turns the bar into a busy indicator without a percentage, as no measure
    // of progress is available here.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    core::ui::shell::AppStyle::setRole(busy, QStringLiteral("busy"));
    procLayout->addWidget(busy);
    QLabel* working =
        label(QStringLiteral("Dokument wird bearbeitet..."), "formsProcessingTitle", QStringLiteral("title"));
    working->setAlignment(Qt::AlignCenter);
    procLayout->addWidget(working);
    QLabel* tip =
        label(QStringLiteral("Bitte speichern und schließen Sie das PDF-Programm.\n\nTipp: Sie können diesen "
                             "Reiter auch einfach minimieren\nund währenddessen in anderen Modulen (wie "
                             "Varodozed) weiterarbeiten."),
              "formsProcessingTip", QStringLiteral("muted"));
    tip->setAlignment(Qt::AlignCenter);
    procLayout->addWidget(tip);
    auto* cancel = named(new QPushButton(QStringLiteral("Verarbeitung abbrechen")), "formsCancelButton",
                         QStringLiteral("Verarbeitung abbrechen"));
    core::ui::shell::AppStyle::setRole(cancel, QStringLiteral("destructive"));
    connect(cancel, &QPushButton::clicked, this,
            [this]() { core::detach(m_controller.requests().closeTab(), m_controller.log()); });
    procLayout->addWidget(cancel, 0, Qt::AlignCenter);
    procLayout->addStretch();
    m_faces->addWidget(processing);

    // The form run's short messages (tablet fallback, printing) at the bottom of the screen.
    m_messages = named(new core::ui::shell::MessageBar, "formsMessages", QStringLiteral("Meldungen"));
    // The message bar sits below the stack and not on a page, so a message stays visible when
    // redraw() changes the page.
    layout->addWidget(m_messages);

    connect(&m_controller, &VexoformsController::changed, this, &FormsScreen::redraw);
    connect(&m_controller.tablets(), &tablet::TabletLink::formRefused, this,
            [this](const QString& text) { m_messages->showError(text, kRefusedFormMessageMs); });
    redraw();
}

// A FHIR session takes precedence; the GDT fields are read only without one. Both branches put a
// replacement text where the name is missing, so the line is never empty.
QString FormsScreen::patientLine(const VexoformsController& controller) {
    if (const auto& fhir = controller.requests().fhirSession()) {
        const fhir::FhirPatient& p = fhir->patient;
        // Trimming removes the joining blank when one part is missing: an empty given name and the
        // family name "Muster" give "Muster", and two empty parts give an empty string, which
        // becomes "Unbekannt".
        QString name = (p.given + QLatin1Char(' ') + p.family).trimmed();
        if (name.isEmpty())
            name = QStringLiteral("Unbekannt");
        // The patient number is preferred, and the id of the FHIR resource stands in when it is
        // empty.
        QString line = QStringLiteral("FHIR-Patient: ") + name + QStringLiteral(" (#") +
                       (p.patientNumber.isEmpty() ? p.id : p.patientNumber) + QLatin1Char(')');
        if (!p.birthDate.trimmed().isEmpty())
            line += QStringLiteral(" (*") + formatDob(p.birthDate) + QLatin1Char(')');
        return line;
    }
    const gdt::GdtFieldMap& d = controller.requests().gdtData();
    QString line =
        QStringLiteral("Patient: ") + (d.value(QStringLiteral("3102")) + QLatin1Char(' ') +
                                       d.value(QStringLiteral("3101"), QStringLiteral("Unbekannt")))
                                          .trimmed();
    const QString number = d.value(QStringLiteral("3000"), QStringLiteral("Unbekannt"));
    QString dob = d.value(QStringLiteral("3103"));
    if (!dob.isEmpty())
        dob = formatDob(dob);
    // The bracket appears if at least one of the two values is known. Number "4711" without a date
    // gives " (#4711)", a date without a number gives " (#Unbekannt, *" followed by the date, and
    // with neither the line ends after the name.
    if (number != QLatin1String("Unbekannt") || !dob.isEmpty()) {
        line += QStringLiteral(" (#") + number;
        if (!dob.isEmpty())
            line += QStringLiteral(", *") + dob;
        line += QLatin1Char(')');
    }
    return line;
}

// The checks are ordered by priority: a running job hides everything else, even if the catalog is
// empty meanwhile. Both early returns leave the selection page with its old contents, which is
// harmless because it is hidden and is refilled before it shows again.
void FormsScreen::redraw() {
    const bool processing = m_controller.requests().isProcessing();
    m_settingsButton->setVisible(!processing);
    m_closeButton->setVisible(!processing);
    if (processing) {
        m_faces->setCurrentIndex(2);
        return;
    }
    if (m_controller.catalog().templates().isEmpty()) {
        m_faces->setCurrentIndex(0);
        return;
    }
    m_faces->setCurrentIndex(1);
    m_status->setText(m_controller.requests().statusMessage());
    m_status->setAccessibleName(m_controller.requests().statusMessage());
    m_status->setVisible(!m_controller.requests().statusMessage().isEmpty());
    m_patient->setText(patientLine(m_controller));
    m_patient->setAccessibleName(m_patient->text());
    // With neither a FHIR nor a GDT session there is no system to report back to, and the hint
    // says so.
    m_testHint->setVisible(!m_controller.requests().fhirSession() && !m_controller.requests().gdtSession());
    // The list is rebuilt from scratch on each change, so a selection or scroll position does not
    // survive a redraw.
    m_templates->clear();
    const QIcon pdfIcon = style()->standardIcon(QStyle::SP_FileIcon);
    for (const FormTemplates::Entry& entry : m_controller.catalog().templates()) {
        auto* item = new QListWidgetItem(pdfIcon, entry.title + QStringLiteral("  ›"), m_templates);
        // The key is what startForm() receives. The accessible text is the bare title, so that
        // screen readers do not read out the arrow.
        item->setData(Qt::UserRole, entry.key);
        item->setData(Qt::AccessibleTextRole, entry.title);
    }
}

// The key is taken by value because the coroutine outlives the caller's string. The screen can be
// destroyed during any wait, so its members are used again only after a check of self.
QCoro::Task<> FormsScreen::startForm(QString key) {
    QPointer<FormsScreen> self(this);
    // A local reference, since the second tablet query runs before self is checked and must not
    // reach the controller through a member of a destroyed screen. The controller itself has to
    // outlive this coroutine.
    VexoformsController& controller = m_controller;
    QCoro::Task<QList<tablet::TabletDevice>> configuring = controller.tablets().getConfiguredTablets();
    const QList<tablet::TabletDevice> configured = co_await std::move(configuring);
    QCoro::Task<QList<tablet::TabletDevice>> remoting = controller.tablets().getRemoteTablets();
    const QList<tablet::TabletDevice> remote = co_await std::move(remoting);
    if (!self)
        co_return;
    // Two configured tablets with none in the remote list give pcOnly = true. With nothing
    // configured and nothing remote, pcOnly stays false and no id is set, so processForm()
    // receives no fixed target. Exactly one remote tablet is taken without a question.
    bool pcOnly = !configured.isEmpty() && remote.isEmpty();
    std::optional<QString> tabletId;
    if (remote.size() == 1) {
        tabletId = remote.first().id;
    } else if (remote.size() > 1) {
        // The queries take time, and a user who has left the screen meanwhile should not be met by
        // a dialog; nothing is started then.
        if (!isVisible())
            co_return;
        QCoro::Task<std::optional<QString>> asking = m_dialogs.ask(
            QStringLiteral("targetChoiceDialog"), [this, remote]() { return askWhichTablet(this, remote); });
        const std::optional<QString> answer = co_await std::move(asking);
        // No answer means the choice was cancelled, and the form is not started at all rather than
        // opened on the PC.
        if (!self || !answer)
            co_return;
        // The dialog returns either a tablet id or the marker kLocal in the same string, so the
        // marker has to be compared before the value is used as an id.
        if (*answer == QLatin1String(kLocal))
            pcOnly = true;
        else
            tabletId = *answer;
    }
    // Checked again for the paths without a dialog and for a screen that was hidden while the
    // dialog was open.
    if (!isVisible())
        co_return;
    // The context is shared, so the job can hold it after this coroutine has ended.
    auto context = std::make_shared<ScreenRunContext>(this, m_messages, m_dialogs);
    core::detach(controller.requests().processForm(key, std::move(context), pcOnly, tabletId),
                 m_controller.log());
}

// Gives a tablet id, FormsScreen::kLocal or an empty optional. Only the device buttons and the
// local button write an answer, so every other way of closing the dialog counts as cancelled.
QCoro::Task<std::optional<QString>> askWhichTablet(QWidget* parent, QList<tablet::TabletDevice> remote) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("targetChoiceDialog"));
    dialog->setAccessibleName(QStringLiteral("Ziel auswählen"));
    dialog->setWindowTitle(QStringLiteral("Ziel auswählen"));
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(label(QStringLiteral("An welches Gerät soll das Formular gesendet werden?"),
                            "targetQuestion", QStringLiteral("muted")));
    // Shared by the button handlers and the reader at the end, so that all of them work on one
    // value. It starts empty, which is the result for a cancelled dialog.
    auto answer = std::make_shared<std::optional<QString>>();
    const QIcon tabletIcon = dialog->style()->standardIcon(QStyle::SP_DriveNetIcon);
    for (int i = 0; i < remote.size(); ++i) {
        const tablet::TabletDevice& device = remote[i];
        const QString text = device.name + QStringLiteral(" (") + device.ip + QLatin1Char(')');
        auto* button = new QPushButton(tabletIcon, text);
        // The object name counts positions from 0 ("targetTablet0", "targetTablet1"), while the
        // answer carries the device's id; the two must not be mixed up.
        button->setObjectName(QStringLiteral("targetTablet%1").arg(i));
        button->setAccessibleName(text);
        const QString id = device.id;
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, answer, id]() {
            *answer = id;
            dialog->accept();
        });
        layout->addWidget(button);
    }
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    layout->addWidget(line);
    auto* local = new QPushButton(dialog->style()->standardIcon(QStyle::SP_ComputerIcon),
                                  QStringLiteral("Lokal am PC öffnen"));
    local->setObjectName(QStringLiteral("targetLocal"));
    local->setAccessibleName(QStringLiteral("Lokal am PC öffnen"));
    QObject::connect(local, &QPushButton::clicked, dialog, [dialog, answer]() {
        *answer = QString::fromLatin1(FormsScreen::kLocal);
        dialog->accept();
    });
    layout->addWidget(local);
    auto* cancel = new QPushButton(QStringLiteral("Abbrechen"));
    cancel->setObjectName(QStringLiteral("targetCancel"));
    cancel->setAccessibleName(QStringLiteral("Abbrechen"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    layout->addWidget(cancel, 0, Qt::AlignRight);
    // The reader copies the answer once the dialog is done, after the clicked button has stored
    // its value and called accept(). This is why each handler writes first and accepts second.
    auto answering = platform::awaitDialog(dialog, [answer](QDialog&) { return *answer; });
    co_return co_await std::move(answering);
}

} // namespace vexo::forms::ui
