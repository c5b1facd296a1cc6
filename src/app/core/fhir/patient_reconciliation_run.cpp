/*
 * Brings the local patient table and the practice system's patient records into agreement. run()
 * takes a snapshot of the local table, pages through the remote list for ids and hands these to
 * runPool(), whose workers call examine() for one patient at a time. examine() sends missing
 * contact data to the practice system straight away, but only queues local changes in the shared
 * Work, which store() later writes as one batch. The stop flag is polled between steps, so
 * requests already under way run to their end. The object can be destroyed during a co_await, so
 * members are touched afterwards only once a QPointer has been tested.
 */
#include "core/fhir/patient_reconciliation_run.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <cmath>
#include <vector>

#include "core/database/patient_db_controller.h"
#include "core/fhir/fhir_contact_data.h"
#include "core/fhir/fhir_session.h"
#include "core/fhir/fhir_settings.h"
#include "core/fhir/fhir_transfer.h"
#include "platform/app_error.h"
#include "platform/clock.h"

namespace vexo::fhir {

namespace {

// An error text outweighs a good status: 200 with a text fails, while 204 with an empty text
// succeeds. Status 0 fails as well.
bool succeeded(int statusCode, const std::optional<QString>& error) {
    return (!error || error->isEmpty()) && statusCode >= 200 && statusCode <= 299;
}

// The error text wins over the status, so a bare 500 becomes "HTTP 500".
QString failureText(int statusCode, const std::optional<QString>& error) {
    if (error && !error->isEmpty())
        return *error;
    return QStringLiteral("HTTP %1").arg(statusCode);
}

// One decimal and a point whatever the locale: 12340 ms gives "12.3".
QString seconds(qint64 ms) {
    return QString::number(static_cast<double>(ms) / 1000.0, 'f', 1);
}

// Per trimmed id the position of the last row that has it, as a hash filled in list order keeps it.
QHash<QString, qsizetype> positionsById(const QList<core::Patient>& patients) {
    QHash<QString, qsizetype> positions;
    positions.reserve(patients.size());
    for (qsizetype i = 0; i < patients.size(); ++i) {
        // A row whose id is blank after trimming gets no entry and so cannot be matched by id.
        const QString id = patients[i].id.trimmed();
        if (!id.isEmpty())
            positions.insert(id, i);
    }
    return positions;
}

// Numbers the quarters continuously so that going back crosses the year by plain subtraction.
// 10.02.2026 with 3 back: 2026 * 4 + 0 - 3 = 8101, which is year 2025, remainder 1, month 4, hence
// 01.04.2025.
QDate quarterStart(const QDate& date, int quartersBack) {
    const int quarterIndex = date.year() * 4 + (date.month() - 1) / 3 - quartersBack;
    return QDate(quarterIndex / 4, (quarterIndex % 4) * 3 + 1, 1);
}

} // namespace

// The working sets of one run; shared by its workers and kept alive by them.
struct PatientReconciliationRun::Work {
    explicit Work(FhirSession& session)
        : transfer(session) {}
    // Kept here rather than in run()'s frame, so a worker waiting for an answer still holds the
    // object its request runs on.
    T2medFhirTransfer transfer;
    ReconciliationInputs inputs;
    // Both bounds are yyyy-MM-dd; an empty one means that no date was given or that its text did
    // not parse.
    QString startIso;
    QString endIso;
    // The local table as the run began, and per trimmed id the position of its last row.
    QList<core::Patient> localTable;
    QHash<QString, qsizetype> localIndex;
    // Keys in the order they were queued, because the hash below has no order of its own and
    // store() walks this list.
    QList<QString> upsertOrder;
    // Keyed by the id the row will have after the run, which can differ from the id it has now.
    QHash<QString, Upsert> upserts;
    // Old ids of rows that get a new key. They are only candidates: store() drops those whose
    // upsert it skips or whose id is being stored for another patient.
    QSet<QString> idsToDelete;
    // Needs no lock as long as the workers are coroutines of one thread: they can only change
    // places at a co_await.
    qsizetype nextIndex = 0;
};

PatientReconciliationRun::PatientReconciliationRun(FhirSession& session, core::PatientDbController& patients,
                                                   QString userName, QObject* parent, core::Logger log)
    : QObject(parent)
    , m_log(std::move(log))
    , m_session(session)
    , m_patients(patients)
    , m_userName(std::move(userName)) {}

PatientReconciliationRun::~PatientReconciliationRun() = default;

// ---- helpers ----

bool PatientReconciliationRun::isFatalAuthOrLimitStatus(int statusCode, const std::optional<QString>& error) {
    // A refused login would meet the following requests too, so it ends the run instead of
    // counting as one patient's error.
    if (statusCode == 401 || statusCode == 403)
        return true;
    // The status can also sit in the error text alone: code 0 with "HTTP 401" in the text is
    // fatal, while a 500 is left to the caller as an ordinary failure.
    const QString text = error.value_or(QString());
    return text.contains(QLatin1String("HTTP 401")) || text.contains(QLatin1String("HTTP 403"));
}

// Reads 1.2.2026 as well as 2026-02-01; the ISO form needs both digits of month and day. Blank and
// unreadable texts both give nullopt, so a caller that must tell them apart has to test for blank
// itself, as rangeError() does.
std::optional<QDate> PatientReconciliationRun::parseUserDate(const QString& text) {
    static const QRegularExpression german(QStringLiteral(R"(^(\d{1,2})\.(\d{1,2})\.(\d{4})$)"));
    static const QRegularExpression iso(QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})$)"));
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    int day = 0, month = 0, year = 0;
    if (const auto m = german.match(trimmed); m.hasMatch()) {
        day = m.captured(1).toInt();
        month = m.captured(2).toInt();
        year = m.captured(3).toInt();
    } else if (const auto m2 = iso.match(trimmed); m2.hasMatch()) {
        year = m2.captured(1).toInt();
        month = m2.captured(2).toInt();
        day = m2.captured(3).toInt();
    } else {
        return std::nullopt;
    }
    // QDate refuses 31.02 and month 13 instead of rolling them over.
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

QString PatientReconciliationRun::formatIsoDate(const QDate& date) {
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

QString PatientReconciliationRun::formatGermanDate(const QDate& date) {
    return date.toString(QStringLiteral("dd.MM.yyyy"));
}

// Rearranges the text without checking the calendar or converting time zones:
// "2026-03-05T23:30:00Z" gives "05.03.2026" and "5.3.2026" is padded to the same. Text in another
// form comes back trimmed but otherwise as it was.
QString PatientReconciliationRun::formatDisplayDate(const std::optional<QString>& text) {
    static const QRegularExpression iso(QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ].*)?$)"));
    static const QRegularExpression german(QStringLiteral(R"(^(\d{1,2})\.(\d{1,2})\.(\d{4})$)"));
    const QString trimmed = text.value_or(QString()).trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String("-"))
        return QStringLiteral("-");
    if (const auto m = iso.match(trimmed); m.hasMatch())
        return m.captured(3) + QLatin1Char('.') + m.captured(2) + QLatin1Char('.') + m.captured(1);
    if (const auto m = german.match(trimmed); m.hasMatch())
        return m.captured(1).rightJustified(2, QLatin1Char('0')) + QLatin1Char('.') +
               m.captured(2).rightJustified(2, QLatin1Char('0')) + QLatin1Char('.') + m.captured(3);
    return trimmed;
}

// The running quarter counts as one of the four, hence three steps back: 10.02.2026 gives
// 01.04.2025.
QDate PatientReconciliationRun::fourQuartersStart(const QDate& date) {
    return quarterStart(date, 3);
}

// One quarter further back than fourQuartersStart(): 10.02.2026 gives 01.01.2025.
QDate PatientReconciliationRun::fiveQuartersStart(const QDate& date) {
    return quarterStart(date, 4);
}

// Shows the two largest units and cuts off the rest without rounding: 59999 ms is "59 Sek.",
// 3725000 ms is "1 Std. 2 Min.".
QString PatientReconciliationRun::formatDuration(qint64 ms) {
    const qint64 s = ms / 1000;
    const qint64 m = s / 60;
    const qint64 h = m / 60;
    if (s < 60)
        return QStringLiteral("%1 Sek.").arg(s);
    if (m < 60)
        return QStringLiteral("%1 Min. %2 Sek.").arg(m).arg(s % 60);
    return QStringLiteral("%1 Std. %2 Min.").arg(h).arg(m % 60);
}

// Blank, unreadable or overflowing text gives 0, which means no limit. A negative number is passed
// on, but run() tests for greater than 0 and treats it the same way.
int PatientReconciliationRun::parseLimit(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : 0;
}

// Returns the first problem found, or nullopt when the range can be used. Either bound may be
// blank, and start and end may be the same day.
std::optional<QString> PatientReconciliationRun::rangeError(const QString& startText,
                                                            const QString& endText) {
    const QString start = startText.trimmed();
    const QString end = endText.trimmed();
    const std::optional<QDate> startDate = parseUserDate(start);
    if (!start.isEmpty() && !startDate)
        return QStringLiteral("Bitte gültiges Startdatum im Format TT.MM.JJJJ eingeben (z. B. 01.01.2026).");
    const std::optional<QDate> endDate = parseUserDate(end);
    if (!end.isEmpty() && !endDate)
        return QStringLiteral("Bitte gültiges Enddatum im Format TT.MM.JJJJ eingeben (z. B. 14.11.2026).");
    if (startDate && endDate && *endDate < *startDate)
        return QStringLiteral("Das Enddatum darf nicht vor dem Startdatum liegen.");
    return std::nullopt;
}

// A limit of 0 or less is worded as all loaded patients, matching the test run() applies to it.
QString PatientReconciliationRun::confirmationText(const QString& startText, const QString& endText,
                                                   int limit) {
    const QString start = startText.isEmpty() ? QStringLiteral("unbegrenzt") : startText;
    const QString end = endText.isEmpty() ? QStringLiteral("heute") : endText;
    return QStringList{
        QStringLiteral("Folgender Abgleich wird jetzt produktiv durchgeführt:"),
        QString(),
        QStringLiteral("• Zeitraum: ") + start + QStringLiteral(" bis ") + end,
        QStringLiteral("• Umfang: ") + (limit > 0 ? QStringLiteral("Maximal %1").arg(limit)
                                                  : QStringLiteral("Alle geladenen Patienten")),
        QStringLiteral(
            "• Patienten-ID, Vorname, Nachname und Geburtsdatum werden immer aus T2med übernommen."),
        QStringLiteral("• Vorhandene Telefonnummern/E-Mails in T2med werden in Vexooffice übernommen."),
        QStringLiteral("• Fehlen Telefonnummer oder E-Mail in T2med, sind aber lokal vorhanden, werden sie "
                       "nach T2med geschrieben."),
    }
        .join(QLatin1Char('\n'));
}

// Scales the elapsed time of the whole run, not the sum of the single checks, so the gain from
// parallel workers is included. 100 patients in 50000 ms are 500 ms each, which makes 10000 s for
// 20000 patients: "~2 Std. 46 Min.". Since totalMs is set near the end of run(), "-" is shown
// until then.
QString PatientReconciliationRun::estimateFor20k() const {
    if (m_stats.examinedCount == 0 || m_stats.totalMs == 0)
        return QStringLiteral("-");
    const double perPatient = static_cast<double>(m_stats.totalMs) / m_stats.examinedCount;
    return QStringLiteral("~") + formatDuration(std::llround(perPatient * 20000.0));
}

// Mode, range and worker count come from the inputs passed in, the figures from the last run. The
// two only belong together when the caller passes the inputs that run was started with.
QString PatientReconciliationRun::buildTextReport(const ReconciliationInputs& current) const {
    QString report;
    const auto line = [&report](const QString& text) {
        report += text + QLatin1Char('\n');
    };
    const ReconciliationStats& s = m_stats;
    line(QStringLiteral("=== T2med Patienten-Abgleich (") +
         (current.dryRun ? QStringLiteral("Vorschau / Nur Lesen") : QStringLiteral("Produktiv")) +
         QStringLiteral(") ==="));
    line(QStringLiteral("Zeitraum: ") + current.startText.trimmed() + QStringLiteral(" bis ") +
         current.endText.trimmed());
    line(QStringLiteral("Gleichzeitige Abfragen: %1").arg(current.workerCount));
    if (!m_abortReason.isEmpty())
        line(QStringLiteral("Abbruchgrund: ") + m_abortReason);
    // Before the first run the counters are all zero and would read like a result, so they are
    // left out.
    if (m_hasRun) {
        line(QStringLiteral("Seiten: %1 | Geladen: %2 | Gesamt laut Server: %3 | Listenabruf: %4ms")
                 .arg(s.pagesLoaded)
                 .arg(s.loadedCount)
                 .arg(s.serverTotal ? QString::number(*s.serverTotal) : QStringLiteral("-"))
                 .arg(s.listFetchMs));
        if (s.listError)
            line(QStringLiteral("Fehler beim Listenabruf: ") + *s.listError);
        line(QStringLiteral("Geprüft: %1 | Aktiv im Zeitraum: %2 | Ohne Einträge: %3 | Fehler: %4")
                 .arg(s.examinedCount)
                 .arg(s.activeCount)
                 .arg(s.noEntriesCount)
                 .arg(s.errorCount));
        line(QStringLiteral(
                 "Ergebnis DB: Neu=%1 | Lokal aktualisiert=%2 | Unverändert=%3 | An T2med ergänzt=%4 | "
                 "T2med-Schreibfehler=%5")
                 .arg(s.newCount)
                 .arg(s.updatedCount)
                 .arg(s.unchangedCount)
                 .arg(s.addedToT2medCount)
                 .arg(s.t2medWriteErrorCount));
        // Guards the division. The average is built from the single checks, which overlap when
        // several workers run, so average times count can exceed the total duration.
        if (s.examinedCount > 0)
            line(QStringLiteral("Ø Dauer/Patient: %1ms | Gesamtdauer: %2s | Hochrechnung 20k: %3")
                     .arg(std::llround(static_cast<double>(s.checkMsSum) / s.examinedCount))
                     .arg(seconds(s.totalMs), estimateFor20k()));
    }
    if (!m_logLines.isEmpty()) {
        line(QString());
        line(QStringLiteral("--- Verlauf ---"));
        for (const QString& entry : m_logLines)
            line(entry);
    }
    return report;
}

// ---- state ----

void PatientReconciliationRun::cancel() {
    // Only sets flags: workers finish the patient they hold, and a productive run still stores
    // what it has queued. m_stopRequested ends the loops, m_cancelRequested selects the closing
    // status.
    if (!m_running || m_cancelRequested)
        return;
    m_cancelRequested = true;
    m_stopRequested = true;
    setStatus(QStringLiteral("Breche ab..."));
}

// Stops like cancel(), but also when no run is active, and silences setStatus() from here on.
// resetStats() clears the two stop flags but not m_screenGone.
void PatientReconciliationRun::detachFromScreen() {
    m_screenGone = true;
    m_cancelRequested = true;
    m_stopRequested = true;
}

// Has to come before the loops of a new run: a stop flag left over from the last one would end
// them at once.
void PatientReconciliationRun::resetStats() {
    m_cancelRequested = false;
    m_stopRequested = false;
    m_abortReason.clear();
    m_rows.clear();
    m_logLines.clear();
    m_hasRun = true;
    m_stats = ReconciliationStats{};
}

void PatientReconciliationRun::addLog(const QString& message) {
    // The time comes from the session's clock, not directly from the system.
    m_logLines << QLatin1Char('[') + m_session.clock().now().toString(QStringLiteral("HH:mm:ss")) +
                      QStringLiteral("] ") + message;
    // The oldest lines go first, so a long run keeps its end rather than its beginning.
    while (m_logLines.size() > kMaxLogLines)
        m_logLines.removeFirst();
    emit changed();
}

void PatientReconciliationRun::setStatus(const QString& status) {
    if (m_screenGone)
        return;
    m_status = status;
    emit changed();
}

// Leaves m_cancelRequested alone, so the closing status names the reason instead of reporting a
// cancellation by the user. If several workers fail this way, the last reason stays.
void PatientReconciliationRun::stopFatal(int statusCode, const std::optional<QString>& error) {
    m_stopRequested = true;
    m_abortReason = failureText(statusCode, error);
    emit changed();
}

// Called on the exits of examine() that settle a patient. One broken off by a refused login is not
// counted, so the examined count can end below toCheckCount.
void PatientReconciliationRun::countExamined(qint64 ms) {
    ++m_stats.examinedCount;
    m_stats.checkMsSum += ms;
}

void PatientReconciliationRun::progress() {
    setStatus(QStringLiteral("Gleiche Patienten ab (%1 / %2)...")
                  .arg(m_stats.examinedCount)
                  .arg(m_stats.toCheckCount));
}

// ---- the run ----

QCoro::Task<> PatientReconciliationRun::run(ReconciliationInputs inputs) {
    // A second start during a run is ignored. m_running is set before the first co_await below, so
    // no other call can slip in between this test and the flag.
    if (m_running)
        co_return;
    // Becomes null when the object is destroyed while a request is pending. It must be tested
    // after a co_await before the next use of a member, otherwise the coroutine would resume on a
    // dead object.
    const QPointer<PatientReconciliationRun> self(this);
    inputs.startText = inputs.startText.trimmed();
    inputs.endText = inputs.endText.trimmed();
    // Values outside the range are moved to its nearest end, so 0 still gives one worker.
    inputs.workerCount = std::clamp(inputs.workerCount, 1, 5);
    const int limit = parseLimit(inputs.limitText);
    const bool dryRun = inputs.dryRun;

    auto work = std::make_shared<Work>(m_session);
    work->inputs = inputs;
    // rangeError() is not called here: a text that does not parse acts like a blank bound.
    const std::optional<QDate> startDate = parseUserDate(inputs.startText);
    const std::optional<QDate> endDate = parseUserDate(inputs.endText);
    work->startIso = startDate ? formatIsoDate(*startDate) : QString();
    work->endIso = endDate ? formatIsoDate(*endDate) : QString();
    // Taken before the first co_await. The rows merged in examine() come from this copy, and
    // store() compares them with the table as it is then to notice changes made in between.
    work->localTable = m_patients.patients();
    work->localIndex = positionsById(work->localTable);

    m_running = true;
    resetStats();
    setStatus(QStringLiteral("Prüfe Anmeldung an T2med..."));

    try {
        // The token only decides whether the run can start; it is not handed to the requests
        // below. A new one is asked for only when none is stored.
        QString token = m_session.settings().fhirAccessToken().trimmed();
        if (token.isEmpty()) {
            auto asking = work->transfer.getValidOAuthToken();
            token = (co_await asking).trimmed();
            if (!self)
                co_return;
        }
        if (token.isEmpty()) {
            m_abortReason = QStringLiteral(
                "Kein OAuth-Token vorhanden. Bitte zuerst in den T2med FHIR-Einstellungen koppeln.");
            setStatus(m_abortReason);
        } else {
            // Started after the login, so waiting for the user to authorise does not enter the
            // total time or the estimate built on it.
            QElapsedTimer runWatch;
            runWatch.start();
            QElapsedTimer listWatch;
            listWatch.start();
            addLog(dryRun ? QStringLiteral("Starte Vorschau-Lauf (GET /Patient)...")
                          : QStringLiteral("Starte produktiven Abgleich (GET /Patient)..."));
            // Of a listed patient only its id is needed later: the rest of each page is let go at once.
            QStringList loaded;
            std::optional<QString> next;
            while (!stopping()) {
                // Keeps a server whose next links never end from holding the run in this loop. The
                // ids loaded so far are still examined.
                if (m_stats.pagesLoaded >= kMaxPages) {
                    addLog(QStringLiteral("Sicherheitslimit von 500 Seiten erreicht."));
                    break;
                }
                setStatus(QStringLiteral("Lade Patientenliste aus T2med (Seite %1)...")
                              .arg(m_stats.pagesLoaded + 1));
                // An empty next stands for the first page; later rounds pass the link the previous
                // page gave.
                auto fetching = work->transfer.fetchPatientsPage(next);
                const FhirPatientPageResult page = co_await fetching;
                if (!self)
                    co_return;
                ++m_stats.pagesLoaded;
                // The first total a page reports is kept, and later pages do not replace it.
                if (!m_stats.serverTotal)
                    m_stats.serverTotal = page.total;
                // A failed page ends the listing, but the ids from earlier pages are still
                // examined. Only a 401 or 403 also sets the stop flag, which makes the check below
                // skip the pool.
                if (!succeeded(page.statusCode, page.error)) {
                    m_stats.listError = failureText(page.statusCode, page.error);
                    addLog(QStringLiteral("Patientenabruf fehlgeschlagen: ") + *m_stats.listError);
                    if (isFatalAuthOrLimitStatus(page.statusCode, page.error)) {
                        m_stopRequested = true;
                        m_abortReason = *m_stats.listError;
                    }
                    break;
                }
                for (const FhirPatient& listed : page.patients)
                    loaded << listed.id;
                m_stats.loadedCount = static_cast<int>(loaded.size());
                emit changed();
                // Tested after a whole page, so more ids than wanted can be loaded: with pages of
                // 50 and a limit of 120 the loop stops at 150, and mid() below cuts them to 120.
                if (limit > 0 && loaded.size() >= limit) {
                    addLog(QStringLiteral("%1 Patienten geladen (Limit %2 erreicht).")
                               .arg(loaded.size())
                               .arg(limit));
                    break;
                }
                next = page.nextUrl;
                if (!next || next->isEmpty())
                    break;
            }
            m_stats.listFetchMs = listWatch.elapsed();

            if (!stopping() && !loaded.isEmpty()) {
                const QStringList toCheck = limit > 0 ? loaded.mid(0, limit) : loaded;
                m_stats.toCheckCount = static_cast<int>(toCheck.size());
                addLog(QStringLiteral("Prüfe Aktivität (%1 bis %2) für %3 Patienten...")
                           .arg(inputs.startText, inputs.endText)
                           .arg(toCheck.size()));
                auto pooling = runPool(work, toCheck, inputs.workerCount);
                co_await pooling;
                if (!self)
                    co_return;
            }

            // examine() fills the working sets in a preview too, so this test is what keeps a
            // preview from changing the local table. It does not ask stopping(): after a
            // cancellation or a refused login the patients already queued are still stored.
            if (!dryRun && (!work->upserts.isEmpty() || !work->idsToDelete.isEmpty())) {
                auto storing = store(work);
                co_await storing;
                if (!self)
                    co_return;
            }
            m_stats.totalMs = runWatch.elapsed();
            addLog(QStringLiteral(
                       "Abgleich beendet in %1s. Aktiv: %2/%3 | Neu: %4 | Lokal akt.: %5 | An T2med: %6.")
                       .arg(seconds(m_stats.totalMs))
                       .arg(m_stats.activeCount)
                       .arg(m_stats.examinedCount)
                       .arg(m_stats.newCount)
                       .arg(m_stats.updatedCount)
                       .arg(m_stats.addedToT2medCount));
        }
    } catch (const std::exception& error) {
        // The exception can arrive after the object has been destroyed. When it comes from listing
        // or examining, store() is not reached and the queued local changes are dropped.
        if (!self)
            co_return;
        m_abortReason = QStringLiteral("Fehler beim Abgleich: ") + platform::errorText(error);
        addLog(m_abortReason);
    }

    // Cleared before the closing status is set, so listeners to changed() already find the run
    // ended.
    m_running = false;
    // The order decides which text wins: a cancellation hides an abort reason, and an abort reason
    // hides the success texts of both modes.
    if (m_cancelRequested)
        setStatus(dryRun ? QStringLiteral("Vorschau-Lauf abgebrochen.")
                         : QStringLiteral("Abgleich abgebrochen (bisherige Treffer wurden gespeichert)."));
    else if (!m_abortReason.isEmpty())
        setStatus(QStringLiteral("Abgebrochen: ") + m_abortReason);
    else if (dryRun)
        setStatus(QStringLiteral("Vorschau abgeschlossen (keine Datenbank-Änderung vorgenommen)."));
    else
        setStatus(QStringLiteral(
                      "Synchronisation abgeschlossen: %1 neu, %2 lokal aktualisiert, %3 an T2med ergänzt.")
                      .arg(m_stats.newCount)
                      .arg(m_stats.updatedCount)
                      .arg(m_stats.addedToT2medCount));
    // Emitted here as well because setStatus() emits nothing once the screen is gone.
    emit changed();
    emit finished();
}

QCoro::Task<> PatientReconciliationRun::runPool(std::shared_ptr<Work> work, QStringList ids,
                                                int concurrency) {
    const QPointer<PatientReconciliationRun> self(this);
    // No more workers than patients: 2 ids with a concurrency of 5 start 2.
    const qsizetype workers = std::min<qsizetype>(concurrency, ids.size());
    work->nextIndex = 0;
    // Each worker takes the next patient from the shared counter until the list ends or the run stops;
    // a patient that was taken is examined to its end.
    const auto worker = [](QPointer<PatientReconciliationRun> owner, std::shared_ptr<Work> shared,
                           QStringList list) -> QCoro::Task<> {
        while (owner && !owner->stopping()) {
            // Reading and advancing the counter happen without a co_await in between, so two
            // workers cannot take the same patient. Each worker may push it past the end once,
            // which the next test catches.
            const qsizetype index = shared->nextIndex++;
            if (index >= list.size())
                break;
            auto examining = owner->examine(shared, list[index]);
            co_await examining;
        }
    };
    // The worker lambda captures nothing and gets its data by value, since a coroutine copies its
    // parameters into its own frame, whereas captures would stay in the lambda object and die with
    // it.
    std::vector<QCoro::Task<>> running;
    // QCoro tasks start when they are created, so each worker runs up to its first pending request
    // here. The loop below does not start them one after another but only waits for all of them to
    // finish.
    for (qsizetype i = 0; i < workers; ++i)
        running.push_back(worker(self, work, ids));
    for (QCoro::Task<>& task : running)
        co_await task;
}

// Asks for activity first, so a patient without entries costs one request and the detailed read is
// saved. Only a patient that gets through both requests is matched, merged and given a preview
// row.
QCoro::Task<> PatientReconciliationRun::examine(std::shared_ptr<Work> work, QString id) {
    const QPointer<PatientReconciliationRun> self(this);
    const bool dryRun = work->inputs.dryRun;
    QElapsedTimer watch;
    watch.start();

    auto checking = work->transfer.checkEakte(id, work->startIso, work->endIso);
    const FhirEakteCheckResult activity = co_await checking;
    if (!self)
        co_return;
    // Must be tested before succeeded(), which fails for 401 and 403 too and would book them as
    // one patient's error while the run went on.
    if (isFatalAuthOrLimitStatus(activity.statusCode, activity.error)) {
        stopFatal(activity.statusCode, activity.error);
        co_return;
    }
    if (!succeeded(activity.statusCode, activity.error)) {
        countExamined(watch.elapsed());
        // The count goes on rising, only the log lines stop at the limit. Failed detail reads
        // share this counter, so the limit covers both kinds together.
        if (++m_stats.errorCount <= kLoggedFailures)
            addLog(QStringLiteral("Fehler bei Aktivitätsprüfung ") + id + QStringLiteral(": ") +
                   failureText(activity.statusCode, activity.error));
        progress();
        co_return;
    }
    // Either figure is enough to count as active: no entries on the page but a total of 3 goes on,
    // no entries and no total ends here.
    if (activity.entryCount < 1 && (!activity.total || *activity.total < 1)) {
        countExamined(watch.elapsed());
        ++m_stats.noEntriesCount;
        progress();
        co_return;
    }

    auto reading = work->transfer.getPatientByIdDetailed(id);
    const FhirPatientReadResult read = co_await reading;
    if (!self)
        co_return;
    if (isFatalAuthOrLimitStatus(read.statusCode, read.error)) {
        stopFatal(read.statusCode, read.error);
        co_return;
    }
    // A good status without a patient is a failure as well; without an error text it is logged as
    // "HTTP 200".
    if (!succeeded(read.statusCode, read.error) || !read.patient) {
        countExamined(watch.elapsed());
        if (++m_stats.errorCount <= kLoggedFailures)
            addLog(QStringLiteral("Detailabruf fehlgeschlagen (") + id + QStringLiteral("): ") +
                   failureText(read.statusCode, read.error));
        progress();
        co_return;
    }
    const FhirPatient& t = *read.patient;
    const QString resourceId = t.id.trimmed();
    const QString number = t.patientNumber.trimmed();
    // The patient number is preferred as the local id, and the resource id only stands in when
    // there is none.
    const QString key = number.isEmpty() ? resourceId : number;
    if (key.isEmpty()) {
        countExamined(watch.elapsed());
        ++m_stats.errorCount;
        co_return;
    }

    core::Patient remote;
    remote.id = key;
    remote.firstName = t.given.trimmed();
    remote.lastName = t.family.trimmed();
    // A blank birth date stays empty instead of going through formatDob().
    remote.dob = t.birthDate.trimmed().isEmpty() ? QString() : core::Patient::formatDob(t.birthDate);
    remote.phone = contactdata::cleanContactValue(t.phone);
    remote.email = contactdata::cleanContactValue(t.email);
    const Json raw = read.raw.value_or(Json::object());
    // Asked of the raw record, not of the cleaned values above: a local value is sent only if the
    // record itself has none, even when cleaning left remote.phone or remote.email empty.
    const bool remoteHasPhone = contactdata::hasPhone(raw);
    const bool remoteHasEmail = contactdata::hasEmail(raw);

    std::optional<core::Patient> local;
    // A row under the key itself is taken without comparing the person; the check below applies
    // only to a row found under the resource id.
    if (const auto found = work->localIndex.constFind(key); found != work->localIndex.constEnd()) {
        local = work->localTable[*found];
    } else if (const auto byResource = work->localIndex.constFind(resourceId);
               !resourceId.isEmpty() && resourceId != key && byResource != work->localIndex.constEnd()) {
        // A row stored under the resource id is only taken for this patient when the person agrees;
        // otherwise another patient's row would be re-keyed and its contact data written here.
        const core::Patient& candidate = work->localTable[*byResource];
        // One of the two is enough. An empty remote value never agrees, so two blank fields do not
        // make a match. If neither agrees, local stays empty and the patient is handled as new.
        const bool sameBirth = !remote.dob.isEmpty() && core::Patient::formatDob(candidate.dob) == remote.dob;
        const bool sameName =
            !remote.lastName.isEmpty() && core::PatientDbController::normalizeName(candidate.lastName) ==
                                              core::PatientDbController::normalizeName(remote.lastName);
        if (sameBirth || sameName)
            local = candidate;
        else
            addLog(QStringLiteral("Lokaler Eintrag ") + resourceId +
                   QStringLiteral(" passt nicht zu T2med-Patient ") + key +
                   QStringLiteral(" (nicht übernommen)."));
    }

    QString label;
    SyncLabelColor color = SyncLabelColor::Grey;
    core::Patient stored = remote;
    if (!local) {
        work->upsertOrder << key;
        // The missing base tells store() that no row with this key existed when the run began.
        work->upserts.insert(key, Upsert{remote, std::nullopt});
        ++m_stats.newCount;
        label = dryRun ? QStringLiteral("Würde neu anlegen") : QStringLiteral("Neu angelegt");
        color = SyncLabelColor::Green;
    } else {
        const QString localPhone = contactdata::cleanContactValue(local->phone);
        const QString localEmail = contactdata::cleanContactValue(local->email);
        // Remote without a phone and local with one: it is sent. Remote with a phone: the local
        // one is not sent, and a non-empty remote value replaces it locally.
        const bool addPhone = !remoteHasPhone && !localPhone.isEmpty();
        const bool addEmail = !remoteHasEmail && !localEmail.isEmpty();
        bool added = false;
        bool writeError = false;
        if (addPhone || addEmail) {
            if (dryRun) {
                // A preview assumes the write would succeed, so its counters and labels show what
                // a productive run would aim for.
                added = true;
            } else {
                auto writing = work->transfer.addMissingPatientContactData(
                    addEmail ? std::optional<QString>(localEmail) : std::nullopt, read.raw, t.id,
                    addPhone ? std::optional<QString>(localPhone) : std::nullopt);
                const FhirPatientReadResult written = co_await writing;
                if (!self)
                    co_return;
                if (isFatalAuthOrLimitStatus(written.statusCode, written.error)) {
                    // Returning here leaves the patient out of the local changes, the counters and
                    // the preview rows.
                    stopFatal(written.statusCode, written.error);
                    co_return;
                }
                if (succeeded(written.statusCode, written.error)) {
                    added = true;
                } else {
                    // An ordinary write failure does not end the patient: the local merge below
                    // still takes place.
                    writeError = true;
                    ++m_stats.t2medWriteErrorCount;
                    addLog(QStringLiteral("T2med-Kontaktupdate fehlgeschlagen (ID ") + key +
                           QStringLiteral("): ") + failureText(written.statusCode, written.error));
                }
            }
            if (added) {
                ++m_stats.addedToT2medCount;
                if (addPhone)
                    remote.phone = localPhone;
                if (addEmail)
                    remote.email = localEmail;
            }
        }
        // Names, birth date and id come from the practice system even when blank there. Phone and
        // email fall back to the local value, so a failed write loses no contact data: remote
        // empty and local "030 123" stores "030 123".
        stored = remote;
        stored.phone = remote.phone.isEmpty() ? localPhone : remote.phone;
        stored.email = remote.email.isEmpty() ? localEmail : remote.email;
        const QString localId = local->id.trimmed();
        // Compares with the local values as stored, not as cleaned, so a phone that only cleaning
        // alters counts as changed and is rewritten. Blanks around the id alone do not count.
        const bool changed = localId != key || local->firstName != stored.firstName ||
                             local->lastName != stored.lastName || local->dob != stored.dob ||
                             local->phone != stored.phone || local->email != stored.email;
        if (changed) {
            // Two listed entries can lead to the same key: the later merge replaces the earlier
            // one, and the key keeps its first place in the order.
            if (!work->upserts.contains(key))
                work->upsertOrder << key;
            work->upserts.insert(key, Upsert{stored, local});
            // The row was found under the resource id and moves to the patient number: with local
            // id "abc" and number "4711" the merge is stored as "4711" and "abc" is marked for
            // deletion.
            if (localId != key && !localId.isEmpty())
                work->idsToDelete.insert(localId);
            ++m_stats.updatedCount;
        } else {
            ++m_stats.unchangedCount;
        }
        // Tested first so that a failed write is not hidden behind a plain local update. It cannot
        // coincide with added, since one attempt sets only one of the two.
        if (writeError) {
            label = changed ? QStringLiteral("Lokal aktualisiert / T2med-Fehler")
                            : QStringLiteral("T2med-Schreibfehler");
            color = SyncLabelColor::Red;
        } else if (added && changed) {
            label =
                dryRun ? QStringLiteral("Beidseitig abgleichen") : QStringLiteral("Beidseitig abgeglichen");
            color = SyncLabelColor::Purple;
        } else if (added) {
            label = dryRun ? QStringLiteral("An T2med ergänzen") : QStringLiteral("An T2med ergänzt");
            color = SyncLabelColor::Teal;
        } else if (changed) {
            label = dryRun ? QStringLiteral("Lokal aktualisieren") : QStringLiteral("Lokal aktualisiert");
            color = SyncLabelColor::Blue;
        } else {
            label = QStringLiteral("Unverändert");
            color = SyncLabelColor::Grey;
        }
    }

    countExamined(watch.elapsed());
    ++m_stats.activeCount;
    // Shows the merged state, not the one found. With several workers the rows stand in the order
    // the checks finished, not in list order.
    m_rows << SyncPreviewRow{stored, activity, label, color};
    progress();
}

QCoro::Task<> PatientReconciliationRun::store(std::shared_ptr<Work> work) {
    const QPointer<PatientReconciliationRun> self(this);
    setStatus(QStringLiteral("Speichere %1 Patienten in lokale Datenbank...").arg(work->upserts.size()));
    // The table may have changed since the run began (another workstation, the user): a row that no
    // longer looks as the run found it is left alone rather than overwritten with a stale merge.
    const QList<core::Patient> table = m_patients.patients();
    const QHash<QString, qsizetype> current = positionsById(table);
    // An id that has gone gives an empty patient, which differs from the base, so a row deleted in
    // the meantime counts as stale and is not created again.
    const auto currentRow = [&table, &current](const QString& id) {
        const auto found = current.constFind(id);
        return found == current.constEnd() ? core::Patient() : table[*found];
    };
    QList<core::Patient> toStore;
    QSet<QString> toDelete;
    for (const QString& key : work->upsertOrder) {
        const Upsert& upsert = work->upserts[key];
        bool stale = false;
        // With a base the whole row must still be equal to it; without one, the key must still be
        // free.
        if (upsert.base) {
            const QString baseId = upsert.base->id.trimmed();
            stale = currentRow(baseId) != *upsert.base;
        } else {
            stale = current.contains(key);
        }
        if (stale) {
            addLog(QStringLiteral("Patient ") + key +
                   QStringLiteral(" wurde während des Abgleichs lokal geändert und bleibt unverändert."));
            continue;
        }
        toStore << upsert.patient;
        if (upsert.base) {
            const QString baseId = upsert.base->id.trimmed();
            // Reached only for an upsert that is stored, so an old row does not vanish without its
            // replacement. It also stays when its id is the key of another upsert: if "77" moves
            // to "4711" while another patient is queued as "77", deleting "77" would hit that
            // patient's row.
            if (work->idsToDelete.contains(baseId) && !work->upserts.contains(baseId))
                toDelete.insert(baseId);
        }
    }
    // When all queued rows were stale, neither the batch nor the log entry below takes place.
    if (toStore.isEmpty() && toDelete.isEmpty())
        co_return;
    QStringList ids(toDelete.begin(), toDelete.end());
    // A set has no fixed order; sorting gives the batch the same order each time.
    ids.sort();
    auto syncing = m_patients.syncPatientsBatch(ids, toStore);
    co_await syncing;
    if (!self)
        co_return;
    // Reached only after the batch has returned: an exception from it goes to the handler in run()
    // and leaves no entry about a finished run.
    m_log.asUser(m_userName.isEmpty() ? QStringLiteral("System") : m_userName,
                 QStringLiteral("T2med-Abgleich abgeschlossen: %1 neu, %2 lokal aktualisiert, %3 an T2med "
                                "ergänzt, %4 unverändert.")
                     .arg(m_stats.newCount)
                     .arg(m_stats.updatedCount)
                     .arg(m_stats.addedToT2medCount)
                     .arg(m_stats.unchangedCount));
}

} // namespace vexo::fhir
