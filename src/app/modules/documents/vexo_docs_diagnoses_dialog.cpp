/*
 * Lets the user check the diagnoses read from a document and send the ticked ones to T2med over
 * FHIR. Each diagnosis goes from JSON through cardOf() to addCard(), which builds its editable
 * card; cards() reads the cards back just before the transfer. Combo choices are kept in the
 * card's values, while texts and ticks are read from their widgets. The longer actions are
 * coroutines started with core::detach. The dialog may be gone when one resumes, so they hold a
 * QPointer to it or to a field and test that before touching a widget.
 */
#include "modules/documents/vexo_docs_diagnoses_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "core/app_icons.h"
#include "core/database/patient_db_controller.h"
#include "core/detach.h"
#include "core/fhir/fhir_transfer.h"
#include "core/files/document_patient_search.h"
#include "core/json_file.h"
#include "core/logger.h"
#include "core/ui/shell/app_style.h"
#include "core/ui/shell/dialog_parts.h"
#include "modules/documents/icd_search_dialog.h"
#include "modules/documents/vexo_docs_controller.h"
#include "modules/documents/vexo_docs_name_scheme.h"

namespace vexo::documents {

namespace {

using Kind = core::ui::shell::MessageBar::Kind;
using Options = QList<QPair<QString, QString>>; // shown, value

// The second text of each pair is what a card stores and what the import passes on; the first is
// just its label. The fallbacks in cardOf() ("dauerhaft", "G", "ohne") and the two "Alle →"
// buttons ("dauerhaft", "akut") repeat values from these tables. Changing one here without
// changing it there leaves the combo without a selection.
const Options kRelevanz = {
    {"Dauerdiagnose", "dauerhaft"}, {"Akutdiagnose", "akut"}, {"Anamnestisch", "anamnestisch"}};
const Options kSicherheit = {
    {"Gesichert (G)", "G"}, {"Verdacht (V)", "V"}, {"Zustand nach (Z)", "Z"}, {"Ausschluss (A)", "A"}};
const Options kLokalisation = {
    {"Ohne / Keine", "ohne"}, {"Rechts (R)", "R"}, {"Links (L)", "L"}, {"Beidseits (B)", "B"}};

// A combo of the options; a value none of them carries shows no selection and stays as it is.
QComboBox* choice(const QString& label, const Options& options, const QString& value, QString* kept) {
    auto* combo = new QComboBox;
    combo->setAccessibleName(label);
    for (const auto& [shown, v] : options)
        combo->addItem(shown, v);
    // findData() gives -1 for a value outside the options, and index -1 clears the selection. A
    // stored certainty of "X" thus shows an empty combo, and "X" is still what gets imported
    // unless the user picks something.
    combo->setCurrentIndex(combo->findData(value));
    // activated fires for the user's choice alone, not for setCurrentIndex(), so filling the combo
    // never overwrites *kept. Code that sets the index itself must also write the value, as
    // setAllRelevanz() does. kept has to stay at its address for as long as the combo lives.
    QObject::connect(combo, &QComboBox::activated, combo,
                     [combo, kept](int index) { *kept = combo->itemData(index).toString(); });
    return combo;
}

// The error's own text, without the type name the HTTP layer puts before its messages.
QString plainError(const std::exception& e) {
    // The pointer form of dynamic_cast gives null for another exception type instead of throwing,
    // so other errors fall through to what(), read as UTF-8.
    if (const auto* app = dynamic_cast<const platform::AppError*>(&e))
        return app->message();
    return QString::fromUtf8(e.what());
}

} // namespace

// Turns one diagnosis of unknown shape into a complete card without failing on gaps. For {"text":
// "Hypertonie", "icd10": "I10.90", "sicherheit": null} the certainty becomes "G", the side "ohne"
// and the relevance "dauerhaft". An entry that is no object gives a card with empty text and code
// and the same three fallbacks.
DokuDiagnosesDialog::Card DokuDiagnosesDialog::cardOf(const nlohmann::ordered_json& diagnosis) {
    Card card;
    const auto text = [&diagnosis](const char* key, const QString& fallback) {
        // The order of the tests matters: contains() has to come before the [] access, because
        // reading a missing key of a const JSON object is undefined. A null value counts like a
        // missing key.
        if (!diagnosis.is_object() || !diagnosis.contains(key) || diagnosis[key].is_null())
            return fallback;
        return core::jsonText(diagnosis[key]);
    };
    card.text = text("text", {});
    card.icd10 = text("icd10", {});
    card.sicherheit = text("sicherheit", QStringLiteral("G"));
    card.lokalisation = text("lokalisation", QStringLiteral("ohne"));
    card.relevanz = text("relevanz", QStringLiteral("dauerhaft"));
    return card;
}

// Builds the whole dialog from the copied document. The toggle button is created before the cards
// because their tick handlers update it, and it gets its text and enabled state from
// updateToggleButton() once the cards are in place. A document without diagnoses gives an empty
// list with that button disabled.
DokuDiagnosesDialog::DokuDiagnosesDialog(VexoDocsController& controller, DokuFile file,
                                         DokuActionContext context, QString user, QWidget* parent)
    : QDialog(parent)
    , m_controller(controller)
    , m_log(controller.log())
    , m_file(std::move(file))
    , m_context(std::move(context))
    , m_user(std::move(user)) {
    setObjectName(QStringLiteral("dokuDiagnosesDialog"));
    setWindowTitle(QStringLiteral("Diagnosen extrahieren & übertragen"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Diagnosen extrahieren & übertragen"));
    title->setProperty("role", QStringLiteral("heading"));
    layout->addWidget(title);
    auto* doc = new QLabel(QStringLiteral("Dokument: ") + m_controller.formatFilename(m_file));
    doc->setProperty("role", QStringLiteral("hint"));
    layout->addWidget(doc);
    auto* row = new QHBoxLayout;
    auto* prompt =
        new QLabel(QStringLiteral("Wählen Sie die Diagnosen aus, die nach T2med importiert werden sollen:"));
    prompt->setWordWrap(true); // the buttons beside it keep their width
    row->addWidget(prompt, 1);
    m_toggle = new QPushButton;
    m_toggle->setObjectName(QStringLiteral("toggleAllButton"));
    connect(m_toggle, &QPushButton::clicked, this, [this]() {
        // Decided once before the loop, since setSelected() changes the ticks being tested. With
        // two of three cards ticked the answer is false, so a click ticks all three; the next
        // click clears them.
        const bool all = std::all_of(m_cards.begin(), m_cards.end(),
                                     [](const auto& c) { return c->selected->isChecked(); });
        for (size_t i = 0; i < m_cards.size(); ++i)
            setSelected(int(i), !all);
    });
    auto* allPermanent = new QPushButton(QStringLiteral("Alle → Dauerdiagnose"));
    allPermanent->setObjectName(QStringLiteral("allPermanentButton"));
    allPermanent->setAccessibleName(QStringLiteral("Alle auf Dauerdiagnose"));
    connect(allPermanent, &QPushButton::clicked, this,
            [this]() { setAllRelevanz(QStringLiteral("dauerhaft")); });
    auto* allAcute = new QPushButton(QStringLiteral("Alle → Akutdiagnose"));
    allAcute->setObjectName(QStringLiteral("allAcuteButton"));
    allAcute->setAccessibleName(QStringLiteral("Alle auf Akutdiagnose"));
    connect(allAcute, &QPushButton::clicked, this, [this]() { setAllRelevanz(QStringLiteral("akut")); });
    for (QPushButton* b : {m_toggle, allPermanent, allAcute}) {
        // Enter imports: a helper button that has the focus must not take over as the default.
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    layout->addLayout(row);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    // The cards' own fields take the focus (the area scrolls to them); the area itself is no stop.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setAccessibleName(QStringLiteral("Diagnosen"));
    auto* list = new QWidget;
    auto* cardsLayout = new QVBoxLayout(list);
    for (const auto& diagnosis : m_file.diagnoses)
        addCard(cardOf(diagnosis), cardsLayout);
    // The stretch takes the spare height, so a few cards stay at the top instead of spreading over
    // the area.
    cardsLayout->addStretch(1);
    scroll->setWidget(list);
    layout->addWidget(scroll, 1);

    // Inside the dialog before setDefault(): a default set earlier is lost, and the dialog makes
    // "Abbrechen" the button Enter presses.
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* discardButton =
        buttons->addButton(QStringLiteral("Verwerfen (Alle löschen)"), QDialogButtonBox::DestructiveRole);
    discardButton->setObjectName(QStringLiteral("discardButton"));
    discardButton->setAccessibleName(QStringLiteral("Verwerfen (Alle löschen)"));
    // Red words on a plain button; set through the style, which takes a role set after the button box
    // measured (polished) its buttons only when told.
    core::ui::shell::AppStyle::setRole(discardButton, QStringLiteral("dangerText"));
    discardButton->setAutoDefault(false);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAccessibleName(QStringLiteral("Abbrechen"));
    cancel->setAutoDefault(false);
    QPushButton* import =
        buttons->addButton(QStringLiteral("In T2med importieren"), QDialogButtonBox::AcceptRole);
    import->setObjectName(QStringLiteral("importButton"));
    import->setAccessibleName(QStringLiteral("In T2med importieren"));
    import->setDefault(true);
    // Needs its own connection: a button with DestructiveRole makes the box emit neither accepted
    // nor rejected, unlike the other two.
    connect(discardButton, &QPushButton::clicked, this, [this]() { core::detach(discard(), m_log); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, this, [this]() { core::detach(importToT2med(), m_log); });
    layout->addWidget(buttons);

    updateToggleButton();
    // The cards scroll: on a small screen the dialog keeps its buttons in sight.
    core::ui::shell::fitToScreen(this, QSize(640, 520));
    // Opens on the first diagnosis, not on the import.
    if (!m_cards.empty())
        m_cards.front()->selected->setFocus();
}

// Asks for a code through the context's dialogs. The catalog is made inside the callback, so one
// is built for each search dialog shown, from the settings as they are at that moment.
QCoro::Task<std::optional<QString>> DokuDiagnosesDialog::searchCatalog() {
    return core::ui::shell::askDialog(m_context.dialogs, QStringLiteral("icdSearchDialog"), [this]() {
        return showIcdSearchDialog(this, m_controller.makeIcdCatalog(), m_log);
    });
}

// Fills the code field of one card from the catalog search. The index is zero-based and an index
// outside the cards does nothing. No answer or an empty code leaves the typed code as it was.
QCoro::Task<> DokuDiagnosesDialog::pickCode(int index) {
    if (index < 0 || index >= int(m_cards.size()))
        co_return;
    // A child of this dialog: gone when the dialog closed during the search.
    const QPointer<QLineEdit> field(m_cards[size_t(index)]->icd);
    QCoro::Task<std::optional<QString>> searching = searchCatalog();
    const std::optional<QString> code = co_await std::move(searching);
    if (code && !code->isEmpty() && field)
        field->setText(*code);
}

void DokuDiagnosesDialog::addCard(const Card& card, QVBoxLayout* layout) {
    auto widgets = std::make_unique<CardWidgets>();
    // The card's values live on the heap, so the addresses handed to choice() below stay valid
    // when the unique_ptr moves into m_cards and when that vector grows. Holding CardWidgets by
    // value in the vector would leave the combos writing to freed memory.
    CardWidgets* w = widgets.get();
    w->values = card;
    // Counts from 1 for labels and object names; the position in m_cards is one less. The first
    // card is "Diagnose 1" with the field icdField1 and index 0.
    const int number = int(m_cards.size()) + 1;
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("diagnosisCard%1").arg(number));
    frame->setProperty("role", QStringLiteral("card"));
    frame->setFrameShape(QFrame::StyledPanel);
    auto* form = new QFormLayout(frame);
    w->selected = new QCheckBox(QStringLiteral("Diagnose %1 übernehmen").arg(number));
    w->selected->setAccessibleName(w->selected->text());
    w->selected->setChecked(card.selected);
    // Connected after setChecked(), so the handler does not run while the card is half built and
    // not yet in m_cards. The initial "selected" property is therefore set by hand further down.
    connect(w->selected, &QCheckBox::toggled, this, [this, frame](bool on) {
        frame->setProperty("selected", on);
        // A dynamic property takes effect in the style sheet only once the widget is polished again.
        frame->style()->unpolish(frame);
        frame->style()->polish(frame);
        updateToggleButton();
    });
    form->addRow(w->selected);
    w->text = new QLineEdit(card.text);
    w->text->setAccessibleName(QStringLiteral("Diagnosetext"));
    form->addRow(QStringLiteral("Diagnosetext"), w->text);
    w->icd = new QLineEdit(card.icd10);
    w->icd->setObjectName(QStringLiteral("icdField%1").arg(number));
    w->icd->setAccessibleName(QStringLiteral("ICD-10 (z.B. I10.90)"));
    auto* search = new QPushButton(core::appIcon(core::AppIcon::Search), QString());
    search->setObjectName(QStringLiteral("icdSearchButton%1").arg(number));
    search->setToolTip(QStringLiteral("ICD-10 im Katalog suchen"));
    search->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    search->setAccessibleName(QStringLiteral("ICD-10 im Katalog suchen"));
    search->setAutoDefault(false);
    // Equals the place push_back() gives this card at the end of the method. The search button
    // relies on it later, so cards must not be removed or reordered while the dialog is open.
    const int index = number - 1;
    connect(search, &QPushButton::clicked, this, [this, index]() { core::detach(pickCode(index), m_log); });
    auto* icdRow = new QHBoxLayout;
    icdRow->addWidget(w->icd, 1);
    icdRow->addWidget(search);
    form->addRow(QStringLiteral("ICD-10 (z.B. I10.90)"), icdRow);
    w->relevanz =
        choice(QStringLiteral("Diagnose-Typ (Relevanz)"), kRelevanz, card.relevanz, &w->values.relevanz);
    w->sicherheit =
        choice(QStringLiteral("Diagnosesicherheit"), kSicherheit, card.sicherheit, &w->values.sicherheit);
    w->lokalisation = choice(QStringLiteral("Seitenlokalisation"), kLokalisation, card.lokalisation,
                             &w->values.lokalisation);
    form->addRow(QStringLiteral("Diagnose-Typ (Relevanz)"), w->relevanz);
    form->addRow(QStringLiteral("Diagnosesicherheit"), w->sicherheit);
    form->addRow(QStringLiteral("Seitenlokalisation"), w->lokalisation);
    // Set before the card is first shown, so its first polish already sees the value and the
    // unpolish and polish of the handler are not needed here.
    frame->setProperty("selected", card.selected);
    layout->addWidget(frame);
    m_cards.push_back(std::move(widgets));
}

// Matches the button's label to what its next click will do. all_of() is true for an empty list,
// hence the extra test: without it a dialog with no cards would offer "Alle abwählen".
void DokuDiagnosesDialog::updateToggleButton() {
    const bool all =
        std::all_of(m_cards.begin(), m_cards.end(), [](const auto& c) { return c->selected->isChecked(); });
    m_toggle->setText(all && !m_cards.empty() ? QStringLiteral("Alle abwählen")
                                              : QStringLiteral("Alle auswählen"));
    m_toggle->setAccessibleName(m_toggle->text());
    m_toggle->setEnabled(!m_cards.empty());
}

// Returns the cards as they stand on screen, in display order and including those not ticked;
// callers filter on selected. The three combo values come from w->values, which the combos keep
// current, and the rest is read from the widgets.
std::vector<DokuDiagnosesDialog::Card> DokuDiagnosesDialog::cards() const {
    std::vector<Card> result;
    for (const auto& w : m_cards) {
        Card card = w->values;
        card.selected = w->selected->isChecked();
        card.text = w->text->text();
        card.icd10 = w->icd->text();
        result.push_back(card);
    }
    return result;
}

// Goes through the checkbox, so a real change emits toggled and so updates the card's look and the
// toggle button. An index outside the cards is ignored.
void DokuDiagnosesDialog::setSelected(int index, bool selected) {
    if (index >= 0 && index < int(m_cards.size()))
        m_cards[size_t(index)]->selected->setChecked(selected);
}

// Sets every card, ticked or not. Both lines are needed: setCurrentIndex() does not emit
// activated, so without the first the combo would show the new relevance while the import sent the
// old one.
void DokuDiagnosesDialog::setAllRelevanz(const QString& relevanz) {
    for (const auto& w : m_cards) {
        w->values.relevanz = relevanz;
        w->relevanz->setCurrentIndex(w->relevanz->findData(relevanz));
    }
}

// Clears the stored diagnoses first and closes the dialog afterwards, with the result of a cancel.
// The QPointer covers a dialog destroyed while the clearing ran.
QCoro::Task<> DokuDiagnosesDialog::discard() {
    QPointer<DokuDiagnosesDialog> self(this);
    QCoro::Task<> clearing = m_controller.clearDiagnoses(m_file.fileName);
    co_await std::move(clearing);
    if (self)
        reject();
}

// Runs in fixed steps: find the patient in T2med, ask the user if that is not clear, bring the
// local name into line, then write the ticked diagnoses one by one in one treatment session. What
// is needed after a wait is copied into locals first, because members must not be read once the
// dialog is gone.
QCoro::Task<> DokuDiagnosesDialog::importToT2med() {
    QPointer<DokuDiagnosesDialog> self(this);
    const DokuFile doc = m_file;
    const QString user = m_user;
    DokuActionContext context = m_context;
    // Lines are written also when the dialog closed meanwhile.
    const core::Logger log = m_log;
    if (!context.fhir)
        co_return;
    // A value here implies that context.patients is set; the savePatient() call further down
    // dereferences it on that ground.
    std::optional<core::Patient> local = context.patients
                                             ? DokuActions::localPatient(*context.patients, doc.patientId,
                                                                         doc.firstName, doc.lastName, doc.dob)
                                             : std::nullopt;
    // Local data wins field by field, and the document fills the gaps. With a local last name
    // "Meyer" and no local birth date, a document saying "Maier", 1950-01-01 is searched as
    // "Meyer" with 1950-01-01.
    const QString lastName = local && !local->lastName.isEmpty() ? local->lastName : doc.lastName;
    const QString firstName = local && !local->firstName.isEmpty() ? local->firstName : doc.firstName;
    const QString dob = local && !local->dob.isEmpty() ? local->dob : doc.dob;
    fhir::T2medFhirTransfer transfer(*context.fhir);
    std::function<void()> closeBusy;
    if (context.showBusy)
        closeBusy = context.showBusy(QStringLiteral("Übertrage Diagnosen per FHIR an T2med..."));
    QCoro::Task<core::files::DocumentPatientSearch> searching =
        core::files::searchDocumentPatient(transfer, {lastName, firstName, dob, doc.patientId});
    const core::files::DocumentPatientSearch search = co_await std::move(searching);
    if (!search.error.isEmpty())
        log.error(QStringLiteral("Fehler bei FHIR-Patientensuche (Diagnosen): ") + search.error);
    // Comes before the test of self, so that the busy display is also taken down when the dialog
    // went away during the search.
    if (closeBusy)
        closeBusy();
    if (!self)
        co_return;
    fhir::FhirPatient patient;
    // Exactly one hit is taken without asking. No hit, several hits or a failed search without a
    // hit go to the user, with the hits as candidates and the error text in the request.
    if (search.hits.size() == 1) {
        patient = search.hits.front();
    } else {
        core::ui::fhir::PatientResolveRequest request;
        request.birthDate = dob;
        request.given = firstName;
        request.family = lastName;
        request.patientNumber = doc.patientId;
        request.searchFailure = search.error;
        request.title = search.error.isEmpty() ? QStringLiteral("Patienten für Diagnoseimport wählen")
                                               : core::ui::fhir::resolveTitle(0, search.error);
        for (const fhir::FhirPatient& hit : search.hits)
            request.candidates << fhir::FhirLookupPatient{hit.id, {}, hit.family, hit.given, hit.birthDate};
        // Over this review, which waits for the answer: blocked meanwhile, and closing it closes both.
        DokuActionContext over = context;
        over.screen = this;
        QCoro::Task<std::optional<fhir::FhirLookupPatient>> resolving = over.resolvePatient(request);
        const std::optional<fhir::FhirLookupPatient> chosen = co_await std::move(resolving);
        // Leaving the choice open ends the import before anything was written, locally or in
        // T2med; the review dialog stays as it is.
        if (!chosen || !self)
            co_return;
        patient.id = chosen->id;
        patient.family = chosen->family;
        patient.given = chosen->given;
        patient.birthDate = chosen->birthDate;
    }
    // T2med's spelling of the name replaces the local one. A local "Mueller" matched to "Müller"
    // is saved as "Müller" in the patient table first and then written to the document's .meta.
    // Without a local record, or with equal names, both writes are skipped.
    if (local && (local->lastName != patient.family || local->firstName != patient.given)) {
        log.asUser(user, QStringLiteral("Aktualisiere lokale Datenbank mit Namen aus T2med: ") +
                             patient.family + QStringLiteral(", ") + patient.given);
        local->lastName = patient.family;
        local->firstName = patient.given;
        try {
            QCoro::Task<> saving = context.patients->savePatient(*local);
            co_await std::move(saving);
        } catch (const std::exception&) {
            co_return;
        }
        if (!self)
            co_return;
        QCoro::Task<bool> writing = m_controller.updatePatientInfo(doc.fileName, *local, user);
        co_await std::move(writing);
        if (!self)
            co_return;
    }
    // Read this late so that edits made during the search count. It must also stay ahead of the
    // next wait: from here on the loop works on the copy, and closing the dialog does not stop the
    // transfer.
    const std::vector<Card> chosenCards = cards();
    int written = 0;
    QStringList errors;
    try {
        QCoro::Task<fhir::FhirTreatmentSession> opening = transfer.createTreatmentSession(patient.id);
        const fhir::FhirTreatmentSession session = co_await std::move(opening);
        for (const Card& card : chosenCards) {
            if (!card.selected)
                continue;
            const QString text = card.text.trimmed();
            const QString code = card.icd10.trimmed();
            // A try of its own for each diagnosis: a rejected one is noted and the next is still
            // sent. It also keeps such a failure from skipping the closing of the session after
            // the loop.
            try {
                QCoro::Task<> writing = transfer.writeCondition(session, card.sicherheit, code, card.relevanz,
                                                                card.lokalisation, text);
                co_await std::move(writing);
                ++written;
            } catch (const std::exception& e) {
                errors << QLatin1Char('"') + text + QStringLiteral("\" (") + code + QStringLiteral("): ") +
                              plainError(e);
                // The diagnosis came with the document's sidecar: cut like every value from outside.
                log.error(QStringLiteral("Fehler bei Diagnose \"") + core::Logger::outside(text) +
                          QStringLiteral("\" (") + core::Logger::outside(code) + QStringLiteral("): ") +
                          plainError(e));
            }
        }
        QCoro::Task<> closing = transfer.closeTreatmentSession(session);
        co_await std::move(closing);
    } catch (const std::exception& e) {
        // Reached when the session itself fails, not a single diagnosis. Returning here skips
        // accept(), so the dialog stays open with the user's edits.
        if (self && context.notify)
            context.notify(QStringLiteral("Fehler beim Import der Diagnosen: ") + plainError(e), Kind::Error,
                           4000);
        co_return;
    }
    // With three ticked cards and one rejected, written is 2 and errors holds one line, which
    // gives the warning. If all three are rejected, written is 0 and the error message lists each
    // reason. Messages with reasons stay longer, as there is more to read.
    if (self && context.notify) {
        const QString n = QString::number(written);
        if (errors.isEmpty())
            context.notify(n + QStringLiteral(" Diagnose(n) erfolgreich einzeln an T2med übertragen!"),
                           Kind::Success, 4000);
        else if (written == 0)
            context.notify(QStringLiteral("Import fehlgeschlagen:\n") + errors.join(QLatin1Char('\n')),
                           Kind::Error, 12000);
        else
            context.notify(n + QStringLiteral(" Diagnose(n) übertragen. Nicht übernommen:\n") +
                               errors.join(QLatin1Char('\n')),
                           Kind::Warning, 10000);
    }
    if (self)
        accept();
    // Uses locals alone, since accept() has run or the dialog is already gone. The count covers
    // the diagnoses that were accepted, not the ticked ones.
    log.asUser(user, QString::number(written) + QStringLiteral(" Diagnosen für Patient ") + patient.id +
                         QStringLiteral(" importiert."));
}

} // namespace vexo::documents
