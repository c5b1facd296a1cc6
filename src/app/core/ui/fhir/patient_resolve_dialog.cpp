/*
 * Runs a dialog in which the user settles one practice-system patient. The constructor fills the
 * fields and candidate list from the request, and search() replaces that list with fresh hits.
 * Both then start fetchPatientNumbers(), which swaps resource ids for patient numbers in the
 * candidate lines as a background step. State changes go into the members first and reach the
 * widgets through redraw(). A candidate click or useManualEntry() ends in pick(), which stores the
 * result and accepts. Since the user can close the dialog during a request, the coroutines hold a
 * QPointer to it and their own share of the service.
 */
#include "core/ui/fhir/patient_resolve_dialog.h"

#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

#include "core/app_icons.h"
#include "core/database/patient.h"
#include "core/detach.h"
#include "core/fhir/fhir_json.h"
#include "core/fhir/t2med_fhir_service.h"
#include "core/ui/shell/app_style.h"
#include "core/ui/shell/dialog_parts.h"
#include "platform/app_error.h"

namespace vexo::core::ui::fhir {

// The dialogs show the practice-system layer's types; they read unqualified here.
using namespace vexo::fhir;

namespace {

// The numbers are read with one request per candidate, one after the other. Of 20 candidates the
// first 12 are looked at, and the other 8 keep showing their resource id.
constexpr int kNumberFetchLimit = 12;

// Turns a caller's placeholder into an empty field, so that it is not sent as a search term. The
// match is exact: "-" is blanked for the placeholder "-", while " - " stays.
QString blankIf(const QString& text, const QString& placeholder) {
    return text == placeholder ? QString() : text;
}

// The label doubles as accessible name and placeholder. The constructor later reads the accessible
// name back to build the visible label, so the two can't differ.
QLineEdit* field(QWidget* parent, const char* name, const QString& label, const QString& text) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(QLatin1String(name));
    edit->setAccessibleName(label);
    edit->setPlaceholderText(label);
    return edit;
}

QString searchFailedNotice(const QString& failure) {
    return QStringLiteral("Fehler bei der Suche in T2med: ") + failure;
}

} // namespace

// The failure text is tested before the count, because a failed search also arrives with 0 hits
// and would otherwise read as "Kein Treffer".
QString resolveTitle(qsizetype hits, const QString& searchFailure) {
    if (!searchFailure.isEmpty())
        return QStringLiteral("Praxissystem nicht erreichbar: Bitte anpassen");
    return hits == 0 ? QStringLiteral("Kein Treffer: Bitte anpassen")
                     : QStringLiteral("Mehrere Treffer: Bitte wählen");
}

PatientResolveDialog::PatientResolveDialog(FhirSession& session, PatientResolveRequest request,
                                           QWidget* parent)
    : QDialog(parent)
    , m_log(session.log())
    , m_service(std::make_shared<T2medFhirService>(session))
    , m_candidates(request.candidates) {
    setObjectName(QStringLiteral("patientResolveDialog"));
    setWindowTitle(request.title);
    setAccessibleName(request.title);
    setWindowModality(Qt::WindowModal);
    // A lone candidate is preselected: it is drawn as checked, and the manual button then returns
    // it instead of the typed fields.
    if (m_candidates.size() == 1)
        m_selected = m_candidates.front();

    auto* scroll = new QScrollArea(this);
    scroll->setFocusPolicy(Qt::NoFocus); // Tab goes from control to control, the area follows
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* layout = new QVBoxLayout(content);

    auto* hint = new QLabel(
        QStringLiteral("Überprüfen oder suchen Sie den Patienten in T2med, um die Daten zuzuordnen:"),
        content);
    hint->setWordWrap(true);
    layout->addWidget(hint);

    // Both an empty text and "-" count as no birth date, and the field stays blank so that its
    // placeholder shows.
    const QString birth = request.birthDate.trimmed();
    m_family = field(content, "resolveFamilyField", QStringLiteral("Nachname"),
                     blankIf(request.family, QStringLiteral("Unbekannt")));
    m_given = field(content, "resolveGivenField", QStringLiteral("Vorname"), request.given);
    m_birthDate =
        field(content, "resolveBirthDateField", QStringLiteral("Geburtsdatum"),
              birth.isEmpty() || birth == QLatin1String("-") ? QString()
                                                             : core::Patient::formatDob(request.birthDate));
    m_number = field(content, "resolveNumberField", QStringLiteral("Patienten-ID / Nummer"),
                     blankIf(request.patientNumber, QStringLiteral("-")));
    auto* grid = new QGridLayout;
    // Each field under its name, which stays while the field is typed in.
    const auto place = [grid, content](QLineEdit* edit, int row, int column) {
        auto* label = new QLabel(edit->accessibleName(), content);
        label->setObjectName(edit->objectName() + QStringLiteral("Label"));
        label->setBuddy(edit);
        // A field takes two grid rows, label above edit: m_birthDate with row 1 puts its label in
        // grid row 2 and its edit in grid row 3.
        grid->addWidget(label, row * 2, column);
        grid->addWidget(edit, row * 2 + 1, column);
    };
    place(m_family, 0, 0);
    place(m_given, 0, 1);
    place(m_birthDate, 1, 0);
    place(m_number, 1, 1);
    layout->addLayout(grid);

    m_searchButton = new QPushButton(QStringLiteral("In T2med suchen"), content);
    m_searchButton->setObjectName(QStringLiteral("resolveSearchButton"));
    m_searchButton->setAccessibleName(QStringLiteral("In T2med suchen"));
    m_searchButton->setIcon(core::appIcon(core::AppIcon::Search));
    // Enter in a field searches with what was typed.
    m_searchButton->setDefault(true);
    auto* searchRow = new QHBoxLayout;
    searchRow->addStretch();
    searchRow->addWidget(m_searchButton);
    layout->addLayout(searchRow);

    m_noticeLabel = new QLabel(content);
    m_noticeLabel->setObjectName(QStringLiteral("resolveNotice"));
    m_noticeLabel->setWordWrap(true);
    shell::AppStyle::setRole(m_noticeLabel, QStringLiteral("card"));
    layout->addWidget(m_noticeLabel);

    m_candidatesHeading = new QLabel(QStringLiteral("Gefundene Patienten (Klick zur Auswahl):"), content);
    shell::AppStyle::setRole(m_candidatesHeading, QStringLiteral("sectionHeader"));
    layout->addWidget(m_candidatesHeading);
    m_candidateBox = new QWidget(content);
    m_candidateLayout = new QVBoxLayout(m_candidateBox);
    m_candidateLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_candidateBox);
    layout->addStretch();
    scroll->setWidget(content);

    auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    cancel->setObjectName(QStringLiteral("resolveCancelButton"));
    cancel->setAccessibleName(QStringLiteral("Abbrechen"));
    // Buttons in a QDialog are auto-default unless told otherwise, and a focused one would then
    // take Enter away from the search button.
    cancel->setAutoDefault(false);
    m_manualButton = new QPushButton(QStringLiteral("Manuelle Eingabe verwenden"), this);
    m_manualButton->setObjectName(QStringLiteral("resolveManualButton"));
    m_manualButton->setAccessibleName(QStringLiteral("Manuelle Eingabe verwenden"));
    m_manualButton->setAutoDefault(false);
    shell::AppStyle::setRole(m_manualButton, QStringLiteral("primary"));
    auto* actions = new QHBoxLayout;
    actions->addStretch();
    actions->addWidget(cancel);
    actions->addWidget(m_manualButton);

    // The action buttons sit outside the scroll area, so they stay visible however long the
    // candidate list gets.
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(scroll);
    outer->addLayout(actions);
    // At most what the screen holds: the content above the buttons scrolls.
    shell::fitToScreen(this, QSize(560, 520));

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_searchButton, &QPushButton::clicked, this, [this] { core::detach(search(), m_log); });
    connect(m_manualButton, &QPushButton::clicked, this, [this] { core::detach(useManualEntry(), m_log); });

    if (!request.searchFailure.isEmpty()) {
        m_notice = searchFailedNotice(request.searchFailure);
        m_noticeIsFailure = true;
    }
    // The first drawing happens before the numbers are fetched, so the candidates can be clicked
    // right away under their resource ids.
    redraw();
    if (!m_candidates.isEmpty())
        core::detach(fetchPatientNumbers(m_candidates), m_log);
}

PatientResolveDialog::~PatientResolveDialog() = default;

// Builds one line from the record and the numbers known so far. Without a birth date, id "abc"
// gives "Muster, Eva [ID: abc]"; once the hash maps "abc" to "4711", the same call gives "Muster,
// Eva [ID: 4711]".
QString PatientResolveDialog::candidateLine(const FhirLookupPatient& patient,
                                            const QHash<QString, QString>& numbers) {
    QString line = patient.family + QStringLiteral(", ") + patient.given;
    const QString birth = patient.birthDate.trimmed();
    if (!birth.isEmpty() && birth != QLatin1String("-"))
        line += QStringLiteral(" (*") + core::Patient::formatDob(patient.birthDate) + QStringLiteral(")");
    return line + QStringLiteral(" [ID: ") + numbers.value(patient.id, patient.id) + QStringLiteral("]");
}

QStringList PatientResolveDialog::candidateLines() const {
    QStringList lines;
    for (const FhirLookupPatient& candidate : m_candidates)
        lines << candidateLine(candidate, m_numbers);
    return lines;
}

// Starts a fresh search and drops the old candidates and selection. A call made while a search or
// a manual lookup is running returns at once, since both set m_searching.
QCoro::Task<> PatientResolveDialog::search() {
    if (m_searching)
        co_return;
    const QPointer<PatientResolveDialog> self(this);
    const std::shared_ptr<T2medFhirService> service = m_service;
    // Makes a number fetch still running for the old list stop at its next candidate.
    ++m_generation;
    m_searching = true;
    m_notice.clear();
    m_noticeIsFailure = false;
    // Cleared before the first wait, so that no outdated candidate can be clicked while the
    // request runs. A failed search therefore leaves the list empty.
    m_candidates.clear();
    m_selected.reset();
    redraw();

    // The fields are read before the first wait: typing during the search does not change what is
    // looked up, and the widgets may be gone afterwards.
    const QString birth = m_birthDate->text();
    const QString family = m_family->text();
    const QString given = m_given->text();
    const QString number = m_number->text();
    const QString trimmedNumber = number.trimmed();
    QString failure;
    // Kept apart from the text, so that an error with an empty message still counts as a failure
    // and not as a search without hits.
    bool failed = false;
    QList<FhirLookupPatient> hits;
    // Both lookups share one try block. If the second one throws, the hits of the first are not
    // shown either and the failure notice appears.
    try {
        auto searching = service->searchPatients(birth, family, given, number);
        hits = co_await searching;
        if (!trimmedNumber.isEmpty() && trimmedNumber != QLatin1String("-")) {
            // The typed text may also be a resource id; the lookup client checks it before it builds a URL.
            auto reading = service->getPatientById(trimmedNumber);
            const std::optional<FhirLookupPatient> direct = co_await reading;
            // The direct read may return a patient the search has already found, so it is added
            // only when its id is new. With hits a and b, a direct b leaves two lines and a direct
            // c makes three.
            if (direct && std::none_of(hits.begin(), hits.end(),
                                       [&](const FhirLookupPatient& hit) { return hit.id == direct->id; }))
                hits << *direct;
        }
    } catch (const std::exception& error) {
        failed = true;
        failure = platform::errorText(error);
    }
    // From here on members are touched, which is allowed only if the dialog survived the requests.
    if (!self)
        co_return;
    m_searching = false;
    if (failed) {
        m_notice = searchFailedNotice(failure);
        m_noticeIsFailure = true;
        redraw();
        co_return;
    }
    m_candidates = hits;
    if (hits.isEmpty())
        m_notice = QStringLiteral("Kein passender Patient in T2med gefunden.");
    // The same rule as in the constructor: one hit is preselected, several leave the choice open.
    if (hits.size() == 1)
        m_selected = hits.front();
    redraw();
    if (!hits.isEmpty())
        core::detach(fetchPatientNumbers(hits), m_log);
}

// Works through its own copy of the list, because m_candidates can be replaced during a request.
// Numbers are collected first and drawn once at the end, which avoids rebuilding the buttons after
// every answer.
QCoro::Task<> PatientResolveDialog::fetchPatientNumbers(QList<FhirLookupPatient> candidates) {
    const QPointer<PatientResolveDialog> self(this);
    const std::shared_ptr<T2medFhirService> service = m_service;
    // Remembers which list this fetch belongs to. If m_generation has moved from 3 to 4 when the
    // loop comes round again, the remaining candidates are skipped.
    const quint64 generation = m_generation;
    bool stored = false;
    for (qsizetype i = 0; i < std::min<qsizetype>(candidates.size(), kNumberFetchLimit); ++i) {
        const QString id = candidates[i].id;
        if (!self || m_generation != generation)
            break;
        // Numbers from earlier searches stay in the hash and are not requested again. A skipped
        // candidate still uses up one of the 12 places.
        if (m_numbers.contains(id))
            continue;
        std::optional<Json> raw;
        try {
            auto reading = service->getPatientRaw(id);
            raw = co_await reading;
        } catch (const std::exception&) {
            // A candidate whose number can't be read keeps showing its resource id.
        }
        if (!self)
            co_return;
        const QString value = raw ? fhirjson::patientNumber(*raw) : QString();
        if (!value.isEmpty()) {
            // Stored even if the list has changed meanwhile: the key is the resource id, so the
            // number remains right for any later list with that patient.
            m_numbers.insert(id, value);
            stored = true;
        }
    }
    if (!self)
        co_return;
    if (stored)
        redraw();
    // Also reached after a superseded fetch or one that found nothing, but not once the dialog is
    // gone.
    emit patientNumbersFetched();
}

// Ends the dialog with a selected candidate if there is one, otherwise with what the typed number
// leads to: one hit is taken, none yields the typed record, several are offered for choice.
QCoro::Task<> PatientResolveDialog::useManualEntry() {
    if (m_selected) {
        pick(*m_selected);
        co_return;
    }
    const FhirLookupPatient typed = typedRecord();
    // Without a number there is nothing to look up or hand back, so the dialog just stays open.
    if (typed.patientNumber.isEmpty() || m_searching)
        co_return;
    // A typed number is first looked up as an identifier, so that a known patient comes back with its
    // resource id rather than as a hand-made record.
    const QPointer<PatientResolveDialog> self(this);
    const std::shared_ptr<T2medFhirService> service = m_service;
    // Shares the flag with search(), so neither can start while the other waits, and redraw()
    // disables both buttons.
    m_searching = true;
    redraw();
    QList<FhirLookupPatient> hits;
    try {
        auto searching = service->searchPatients(QString(), QString(), QString(), typed.patientNumber);
        hits = co_await searching;
    } catch (const std::exception&) {
        // Unreachable practice system: the typed record stands, as it would without the check.
    }
    if (!self)
        co_return;
    m_searching = false;
    if (hits.size() == 1) {
        pick(hits.front());
        co_return;
    }
    // Also the way after a failed lookup, since hits then keeps its initial empty value.
    if (hits.isEmpty()) {
        pick(typed);
        co_return;
    }
    // Several patients carry that number: the user picks one.
    ++m_generation;
    m_candidates = hits;
    m_notice.clear();
    m_noticeIsFailure = false;
    redraw();
    // Started after m_generation was raised, so the fetch takes the new value and is not stopped
    // as outdated.
    core::detach(fetchPatientNumbers(hits), m_log);
}

// The typed number fills the first two members of the record. The birth date is trimmed but
// otherwise passed on as typed, without conversion.
FhirLookupPatient PatientResolveDialog::typedRecord() const {
    const QString number = m_number->text().trimmed();
    return FhirLookupPatient{number, number, m_family->text().trimmed(), m_given->text().trimmed(),
                             m_birthDate->text().trimmed()};
}

void PatientResolveDialog::pick(const FhirLookupPatient& patient) {
    // Has to be set before accept(), because the waiting caller reads result() once the dialog has
    // finished.
    m_result = patient;
    accept();
}

// Brings the widgets in line with the members and can be called at any time. Whoever changes the
// notice, the candidates, the selection or m_searching must call it afterwards, as nothing else
// updates the display.
void PatientResolveDialog::redraw() {
    m_searchButton->setEnabled(!m_searching);
    m_searchButton->setText(m_searching ? QStringLiteral("Suche läuft...")
                                        : QStringLiteral("In T2med suchen"));
    m_manualButton->setEnabled(!m_searching);
    m_noticeLabel->setText(m_notice);
    m_noticeLabel->setVisible(!m_notice.isEmpty());
    shell::AppStyle::setRole(m_noticeLabel,
                             m_noticeIsFailure ? QStringLiteral("error") : QStringLiteral("card"));
    m_candidatesHeading->setVisible(!m_candidates.isEmpty());

    // The candidate buttons are rebuilt from scratch on each call, so no pointer to one of them
    // may be kept across a redraw.
    shell::clearLayout(m_candidateLayout);
    for (qsizetype i = 0; i < m_candidates.size(); ++i) {
        const FhirLookupPatient candidate = m_candidates[i];
        // Compared by resource id, so the mark also survives the redraw after the number fetch.
        const bool selected = m_selected && m_selected->id == candidate.id;
        const QString line = candidateLine(candidate, m_numbers);
        auto* button = new QPushButton(line, m_candidateBox);
        button->setObjectName(QStringLiteral("resolveCandidate%1").arg(i));
        button->setAccessibleName(line);
        button->setAutoDefault(false);
        button->setCheckable(true);
        button->setChecked(selected);
        button->setIcon(core::appIcon(selected ? core::AppIcon::Selected : core::AppIcon::Person));
        QFont font = button->font();
        font.setBold(selected);
        button->setFont(font);
        shell::AppStyle::setRole(button, QStringLiteral("card"));
        // The button captures its own copy of the record and not an index, so a click returns the
        // patient that was shown on it.
        connect(button, &QPushButton::clicked, this, [this, candidate] { pick(candidate); });
        m_candidateLayout->addWidget(button);
    }
}

QCoro::Task<std::optional<FhirLookupPatient>>
showFhirPatientResolveDialog(QWidget* context, FhirSession& session, PatientResolveRequest request) {
    auto* dialog = new PatientResolveDialog(session, std::move(request), context);
    auto answering =
        platform::awaitDialog(dialog, [](PatientResolveDialog& answered) -> std::optional<FhirLookupPatient> {
            // The class has its own result() for the patient, which hides the QDialog one. The
            // qualified call is needed to get the accept or reject code.
            if (answered.QDialog::result() != QDialog::Accepted)
                return std::nullopt;
            return answered.result();
        });
    co_return co_await std::move(answering);
}

} // namespace vexo::core::ui::fhir
