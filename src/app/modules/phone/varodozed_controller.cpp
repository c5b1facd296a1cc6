/*
 * Keeps the phone transcripts in memory in step with the output folder and carries changes back to
 * the files. initialize() comes first: it loads the settings, runs a pass and starts the timer.
 * Each pass reads, matches and sorts on the file worker, then replaces the whole list. Notes,
 * status and patient number change in memory first and are written afterwards; a deletion leaves
 * the list once the files are dealt with. The list can change during a co_await, so coroutines
 * carry ids and copies across it and look records up again.
 */
#include "modules/phone/varodozed_controller.h"

#include <QCoro/QCoroSignal>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

#include "core/core_settings_controller.h"
#include "core/database/patient_db_controller.h"
#include "core/detach.h"
#include "core/fhir/fhir_transfer.h"
#include "core/gdt/gdt_utils.h"
#include "modules/phone/local_patient_match.h"
#include "modules/phone/pipeline_table.h"
#include "modules/phone/transcript_folder.h"
#include "modules/phone/transcript_hand_over_text.h"
#include "platform/app_error.h"
#include "platform/clock.h"
#include "platform/file_worker.h"
#include "platform/url_launcher.h"

namespace vexo::phone {

using Json = nlohmann::ordered_json;

namespace {

// What the desktop's default application for audio is asked to open; anything else is refused.
bool isAudioFile(const QString& path) {
    static const QStringList kExtensions{"mp3", "wav", "m4a", "ogg",  "oga", "opus", "flac", "aac",
                                         "wma", "amr", "aif", "aiff", "caf", "3gp",  "weba"};
    // Compares just the last suffix, without regard to case: "call.MP3" passes as "mp3",
    // "call.mp3.exe" is refused as "exe", and a name without a suffix is refused too.
    return kExtensions.contains(QFileInfo(path).suffix().toLower());
}

// toStdString() gives UTF-8, which the JSON library expects, so umlauts survive.
Json text(const QString& value) {
    return value.toStdString();
}

} // namespace

VarodozedController::VarodozedController(platform::AppPaths paths,
                                         std::shared_ptr<platform::FileWorker> files,
                                         std::shared_ptr<const platform::Clock> clock, core::Logger log,
                                         platform::UrlLauncher& launcher, QObject* parent)
    : QObject(parent)
    , m_log(std::move(log))
    , m_paths(std::move(paths))
    , m_file(m_paths)
    , m_files(std::move(files))
    , m_clock(std::move(clock))
    , m_launcher(launcher) {
    Q_ASSERT(m_files && m_clock);
    // The timer is connected here but not started; initialize() does that after its first pass.
    connect(&m_refreshTimer, &QTimer::timeout, this, [this]() { core::detach(refreshTranscripts(), m_log); });
}

VarodozedController::~VarodozedController() = default;

QCoro::Task<> VarodozedController::initialize(core::PatientDbController* patientDb,
                                              core::CoreSettingsController* coreSettings) {
    // A second call may bring another patient table; without this the old one would go on
    // triggering passes.
    if (m_patientDb)
        disconnect(m_patientDb, &core::PatientDbController::changed, this, nullptr);
    m_patientDb = patientDb;
    m_coreSettings = coreSettings;
    // The table may arrive after the start, or change on another workstation: match again then.
    if (m_patientDb)
        connect(m_patientDb, &core::PatientDbController::changed, this,
                [this]() { core::detach(refreshTranscripts(), m_log); });
    // Starts again from the defaults, so that no value of an earlier call stays behind in a field
    // that read() leaves alone.
    m_settings = VarodozedSettings();
    m_file.read(m_settings);
    m_settings.fillDefaultFolders(m_paths);
    // The list in the settings is what gets saved, the set is for fast lookup. Both must hold the
    // same ids; setSelected() adds to both.
    m_readIds = QSet<QString>(m_settings.readTranscripts.cbegin(), m_settings.readTranscripts.cend());
    QCoro::Task<> first = refreshTranscripts();
    co_await std::move(first);
    // Set after the first pass, so that the transcripts already in the folder at the start aren't
    // logged as new.
    m_initialized = true;
    startTimer();
    Q_EMIT changed();
}

QCoro::Task<> VarodozedController::saveSettings(VarodozedSettings settings) {
    QPointer<VarodozedController> self(this);
    // The caller's copy may be older than the read marks: a transcript selected while the dialog
    // was open would become unread again.
    settings.readTranscripts = m_settings.readTranscripts;
    m_settings = settings;
    Q_EMIT changed();
    QCoro::Task<> writing = writeSettingsFile();
    co_await std::move(writing);
    if (!self)
        co_return;
    // The write took time and the controller may be gone by now, hence the check before this. From
    // here the new interval counts, and the pass below reads the new folders.
    startTimer();
    QCoro::Task<> pass = refreshTranscripts();
    co_await std::move(pass);
}

core::PatientDbController* VarodozedController::patientDb() const {
    return m_patientDb;
}

core::CoreSettingsController* VarodozedController::coreSettings() const {
    return m_coreSettings;
}

int VarodozedController::refreshIntervalMs() const {
    // An interval of 0 or less counts as one second, since a QTimer at 0 ms would fire without
    // pause. 60 gives 60000.
    return std::max(1, m_settings.refreshIntervalSeconds) * 1000;
}

void VarodozedController::startTimer() {
    // start() on a running timer begins the interval anew, so this also serves to change it.
    m_refreshTimer.start(refreshIntervalMs());
}

// Runs one pass at a time. A call during a pass asks for one more and waits until the running call
// is through, so three calls during one pass cost one further pass, not three, and each caller
// still returns to a list read after its request.
QCoro::Task<> VarodozedController::refreshTranscripts() {
    QPointer<VarodozedController> self(this);
    if (m_passRunning) {
        m_passAgain = true;
        co_await qCoro(this, &VarodozedController::refreshFinished);
        co_return;
    }
    m_passRunning = true;
    do {
        // Cleared before the pass, not after it: a request that arrives while the pass runs must
        // bring another round.
        m_passAgain = false;
        QCoro::Task<> pass = runPass();
        co_await std::move(pass);
        if (!self)
            co_return;
    } while (m_passAgain);
    m_passRunning = false;
    // Wakes the callers waiting above. The flag is reset first, so that one of them can start a
    // new pass right away.
    Q_EMIT refreshFinished();
}

// One pass: collects the inputs on this thread, lets the worker build the finished list, then
// takes it over here and logs what is new. It is called from refreshTranscripts(), which keeps two
// passes from overlapping.
QCoro::Task<> VarodozedController::runPass() {
    QPointer<VarodozedController> self(this);
    // Copies, because the settings may change while the worker reads. The messages below must name
    // the folder this pass really used.
    const QString output = m_settings.outputTextDirectory;
    const QString input = m_settings.inputAudioDirectory;
    const QDateTime now = m_clock->now();
    // Reading, matching against the patient table and sorting all happen on the worker: at ten
    // thousand transcripts and as many patients each costs more than a frame. The window gets the
    // finished list as one value. The patient list is shared, not copied, and nobody changes it
    // meanwhile.
    const QList<core::Patient> patients = m_patientDb ? m_patientDb->patients() : QList<core::Patient>();
    const bool matching = m_patientDb != nullptr;
    // The list the screens take over is built there too: ten thousand records moved into fresh
    // memory are no work for the window either.
    struct Pass {
        TranscriptFolder::Listing listing;
        QList<Transcript> transcripts;
    };
    Pass pass;
    // A reference into pass, so after the assignment below it shows the worker's result, and after
    // an exception the empty listing that then gets the problem text.
    TranscriptFolder::Listing& listing = pass.listing;
    try {
        QCoro::Task<Pass> passing = m_files->run(this, [output, input, now, patients, matching,
                                                        reads = m_reads](const platform::FileLayer& files) {
            Pass result{TranscriptFolder::list(files, output, input, now, *reads), {}};
            std::vector<Transcript>& read = result.listing.transcripts;
            // The table is built for the transcripts: with none, a million patients cost seconds for
            // nothing.
            if (matching && !read.empty()) {
                const LocalPatientMatch::Table table(patients);
                for (Transcript& t : read)
                    if (const int match = table.find(t); match >= 0)
                        LocalPatientMatch::apply(t, patients[match]);
            }
            // Sorted after the matching, on the finished records, and stable: transcripts that
            // compare equal stay in the order the listing gave them.
            std::stable_sort(read.begin(), read.end(), &comesBefore);
            result.transcripts.reserve(qsizetype(read.size()));
            for (Transcript& t : read)
                result.transcripts.append(std::move(t));
            // Destroys the moved-from records here on the worker, before the result goes back.
            read.clear();
            return result;
        });
        pass = co_await std::move(passing);
    } catch (const std::exception& e) {
        // Uses nothing but locals, because the check that the controller still exists comes after
        // it. The pass then goes on with an empty list and this problem.
        listing.problem = platform::errorText(e);
    }
    if (!self)
        co_return;
    // Before the analysis server's first delivery the folder simply isn't there: the normal first
    // state, worth a line in the log and a neutral word on the screen, not an error.
    // The default folder under the program's documents folder is made, parents and all, at that first
    // delivery too.
    const bool awaited =
        listing.problem == QLatin1String(TranscriptFolder::kFolderMissing) ||
        (output == VarodozedSettings::defaultOutputFolder(m_paths) &&
         listing.problem ==
             QString::fromUtf8(TranscriptFolder::kParentMissing).arg(QFileInfo(output).absolutePath()));
    const QString problem = listing.problem.isEmpty() || awaited
                                ? QString()
                                : output + QStringLiteral(" (") + listing.problem + QLatin1Char(')');
    // Logged once per folder, not at each tick of the timer. Another missing folder gets a line of
    // its own.
    if (awaited && m_awaitedFolder != output)
        m_log.note(QStringLiteral("Transkript-Ordner noch nicht vorhanden: ") + output);
    // Emptied as soon as the folder can be read, so that a later disappearance is logged again.
    m_awaitedFolder = awaited ? output : QString();
    // An unchanged problem isn't logged again. Once a pass succeeds the stored text is empty, and
    // the same problem would be reported anew.
    if (!problem.isEmpty() && problem != m_folderProblem)
        m_log.error(QStringLiteral("Transkript-Ordner nicht erreichbar: ") + problem);
    m_folderProblem = problem;
    for (const QString& skipped : std::as_const(listing.skipped)) {
        // The set outlives the pass, so an entry skipped in each pass is warned about once.
        if (!m_reportedSkips.contains(skipped)) {
            m_reportedSkips.insert(skipped);
            m_log.warn(QStringLiteral("Transkript übersprungen: ") + skipped);
        }
    }
    for (const QString& line : m_oversize.fresh(listing.oversize))
        m_log.warn(line);
    for (const TranscriptFolder::Expired& expired : listing.expired) {
        m_log.note(QStringLiteral("Abgelaufenes Transkript gelöscht: ") + expired.id);
        // Detached, so that the new list doesn't wait for the database. Without an audio base name
        // there is nothing to look for there.
        if (!expired.audioBaseName.isEmpty())
            core::detach(removeFromPipelineDb(expired.id, expired.audioBaseName), m_log);
    }
    for (const Transcript& t : std::as_const(pass.transcripts)) {
        if (!m_seenIds.contains(t.id)) {
            // Recorded even during the first pass, where nothing is logged; otherwise the second
            // pass would report the whole folder as new.
            m_seenIds.insert(t.id);
            if (m_initialized)
                m_log.note(QStringLiteral("Neues Transkript gefunden: ") + t.id +
                           QStringLiteral(" (Patient: ") + t.getPatientName() + QLatin1Char(')'));
        }
    }
    // The screens take the new list over first; then nothing but this copy holds the previous one,
    // and ten thousand records are freed on the worker instead of in the window's time.
    auto previous =
        std::make_shared<QList<Transcript>>(std::exchange(m_transcripts, std::move(pass.transcripts)));
    // Looks in the new list, so it must follow the exchange: a selected transcript that is no
    // longer there loses the selection before the screens hear of the change.
    if (!m_selectedId.isEmpty() && !transcript(m_selectedId))
        m_selectedId.clear();
    listChanged();
    m_files->post([previous]() { previous->clear(); });
}

// The order of the list: priority first, then the newest message, then those without a time. A
// priority transcript without a time still comes before an ordinary one from today. It is a strict
// order, as the sort needs: two records alike in both points give false either way round.
bool VarodozedController::comesBefore(const Transcript& a, const Transcript& b) {
    const bool aPriority = a.status == QLatin1String(Transcript::kPriority);
    const bool bPriority = b.status == QLatin1String(Transcript::kPriority);
    if (aPriority != bPriority)
        return aPriority;
    // With one time missing, the record that has one goes first; with both missing neither does,
    // and the stable sort leaves them as they were.
    if (!a.messageTime || !b.messageTime)
        return a.messageTime.has_value() && !b.messageTime.has_value();
    return *a.messageTime > *b.messageTime;
}

// For changes made in memory between passes; it uses the same order as the pass, so the next
// refresh doesn't shuffle the rows.
void VarodozedController::sortTranscripts(QList<Transcript>& transcripts) {
    std::stable_sort(transcripts.begin(), transcripts.end(), &comesBefore);
}

bool VarodozedController::hasUnreadAssigned(const QString& username) const {
    // "Unbekannt" is treated like no user at all, so transcripts assigned to that very text don't
    // count.
    if (username.isEmpty() || username == QStringLiteral("Unbekannt"))
        return false;
    for (const Transcript& t : m_transcripts) {
        if (t.assignedUser == username && !t.isDone() && isUnread(t))
            return true;
    }
    return false;
}

// The mark hangs on the id alone, not on a user: once anyone has selected the transcript here, it
// counts as read for all names.
bool VarodozedController::isUnread(const Transcript& transcript) const {
    return !m_readIds.contains(transcript.id);
}

// The pointer leads into m_transcripts and holds until the list is replaced, sorted or shortened.
// Don't keep it across a co_await.
const Transcript* VarodozedController::transcript(const QString& id) const {
    for (const Transcript& t : m_transcripts)
        if (t.id == id)
            return &t;
    return nullptr;
}

// Like transcript(), but for changing the record. The non-const loop makes the list detach if a
// copy of it is held elsewhere, so pointers fetched earlier may no longer belong to it. After a
// change the caller must call listChanged().
Transcript* VarodozedController::find(const QString& id) {
    for (Transcript& t : m_transcripts)
        if (t.id == id)
            return &t;
    return nullptr;
}

const Transcript* VarodozedController::selected() const {
    return m_selectedId.isEmpty() ? nullptr : transcript(m_selectedId);
}

// An empty id clears the selection. The first selection of a transcript marks it read and saves
// that in the background. It emits changed() without raising the revision, because the list itself
// stays the same and a screen can limit itself to the selected rows.
void VarodozedController::setSelected(const QString& id) {
    m_selectedId = id;
    if (!id.isEmpty() && !m_readIds.contains(id)) {
        m_readIds.insert(id);
        m_settings.readTranscripts.append(id);
        core::detach(saveReadMarks(), m_log);
    }
    Q_EMIT changed();
}

// Turns a failed write into a log line with its own wording; the mark stays set in memory.
QCoro::Task<> VarodozedController::saveReadMarks() {
    try {
        QCoro::Task<> writing = writeSettingsFile();
        co_await std::move(writing);
    } catch (const std::exception& e) {
        m_log.error(QStringLiteral("Einstellungen nicht gespeichert: ") + platform::errorText(e));
    }
}

// The job gets its own copies of the file object and the settings, so later changes in memory
// can't mix into it. Exceptions pass to the caller: saveReadMarks() logs them, saveSettings() lets
// them through.
QCoro::Task<> VarodozedController::writeSettingsFile() {
    // The worker runs its jobs one after the other, so the file always ends with the latest value;
    // a job already queued still runs when the controller goes at quit.
    QCoro::Task<> writing = m_files->run(
        this, [file = m_file, settings = m_settings](const platform::FileLayer&) { file.write(settings); });
    co_await std::move(writing);
}

// Ends each change to m_transcripts or its records. The raised revision is how a screen can tell a
// changed list from a mere change of selection.
void VarodozedController::listChanged() {
    ++m_listRevision;
    Q_EMIT changed();
}

// Shows the note at once and writes it afterwards. If the worker returns the notes it wrote, they
// replace those in memory.
QCoro::Task<> VarodozedController::addNoteToTranscript(QString id, QString text, QString user) {
    QPointer<VarodozedController> self(this);
    Transcript* t = find(id);
    if (!t)
        co_return;
    // Taken before the append: the worker gets the notes known so far and the new one separately.
    const QList<TranscriptNote> known = t->notes;
    const TranscriptNote note{text, user, isoLocalTime(m_clock->now())};
    t->notes.append(note);
    listChanged();
    const QString folder = m_settings.outputTextDirectory;
    try {
        QCoro::Task<std::optional<QList<TranscriptNote>>> writing =
            m_files->run(this, [folder, id, known, note](const platform::FileLayer& files) {
                return TranscriptFolder::appendNote(files, folder, id, known, note);
            });
        const std::optional<QList<TranscriptNote>> written = co_await std::move(writing);
        if (!self)
            co_return;
        // Looked up again, because a pass may have replaced the list during the write; the pointer
        // from above must not be used here.
        if (Transcript* now = find(id); now && written)
            now->notes = *written;
    } catch (const std::exception& e) {
        m_log.error(QStringLiteral("Fehler beim Speichern der Notiz: ") + platform::errorText(e));
    }
    if (!self)
        co_return;
    m_log.asUser(user, QStringLiteral("Notiz zu ") + id + QStringLiteral(" hinzugefügt"));
    listChanged();
}

QCoro::Task<> VarodozedController::updateTranscriptStatus(QString id, QString status, QString assignedUser,
                                                          QString changedBy) {
    QPointer<VarodozedController> self(this);
    Transcript* t = find(id);
    if (!t)
        co_return;
    // One timestamp for both the record and the file, so that the two agree.
    const QString at = isoLocalTime(m_clock->now());
    t->status = status;
    t->assignedUser = assignedUser;
    t->statusUpdatedAt = at;
    t->statusUpdatedBy = changedBy;
    // A change to or from priority moves the row: an old transcript set to priority jumps above
    // newer ordinary ones. After the sort, t may point to a different record and must not be used.
    sortTranscripts(m_transcripts);
    listChanged();
    const Json updates = {{"status", text(status)},
                          {"assignedUser", text(assignedUser)},
                          {"statusUpdatedAt", text(at)},
                          {"statusUpdatedBy", text(changedBy)}};
    QCoro::Task<> writing =
        writeBack(id, updates, QStringLiteral("Fehler beim Speichern des Transkript-Status: "));
    co_await std::move(writing);
    if (!self)
        co_return;
    m_log.asUser(changedBy, QStringLiteral("Status von ") + id + QStringLiteral(" auf \"") + status +
                                QStringLiteral("\" geändert"));
}

QCoro::Task<> VarodozedController::updatePatientId(QString id, QString patientId) {
    Transcript* t = find(id);
    if (!t)
        co_return;
    // The list holds what patientNumber() makes of the entry, while the file below gets the entry
    // as it was passed in.
    t->patientId = Transcript::patientNumber(patientId);
    listChanged();
    const Json updates = {{"patientId", text(patientId)}};
    QCoro::Task<> writing = writeBack(id, updates, QStringLiteral("Fehler beim Speichern der patientId: "));
    co_await std::move(writing);
}

// Hands the worker just the keys to change. An exception is logged behind the caller's text and
// ends here, so callers don't have to catch it.
QCoro::Task<> VarodozedController::writeBack(QString id, Json updates, QString failure) {
    const QString folder = m_settings.outputTextDirectory;
    try {
        QCoro::Task<bool> writing =
            m_files->run(this, [folder, id, updates](const platform::FileLayer& files) {
                return TranscriptFolder::writeKeys(files, folder, id, updates);
            });
        co_await std::move(writing);
    } catch (const std::exception& e) {
        m_log.error(failure + platform::errorText(e));
    }
}

// The reverse of the other changes: files first, then the list. If the removal throws, the
// transcript stays visible and the answer is false. It is also false when the controller goes away
// meanwhile.
QCoro::Task<bool> VarodozedController::deleteTranscript(QString id, QString user) {
    QPointer<VarodozedController> self(this);
    const Transcript* t = transcript(id);
    // Fetched before the first co_await, since a pass could replace the list and leave t dangling.
    const QString base = t ? t->audioBaseName() : QString();
    const QString output = m_settings.outputTextDirectory;
    const QString input = m_settings.inputAudioDirectory;
    try {
        QCoro::Task<> removing =
            m_files->run(this, [output, input, id, base](const platform::FileLayer& files) {
                TranscriptFolder::remove(files, output, input, id, base);
            });
        co_await std::move(removing);
        if (!self)
            co_return false;
        if (!base.isEmpty()) {
            // This catches its own errors, so trouble with the pipeline database doesn't keep the
            // transcript in the list once its files have been handled.
            QCoro::Task<> pipeline = removeFromPipelineDb(id, base);
            co_await std::move(pipeline);
            if (!self)
                co_return false;
        }
    } catch (const std::exception& e) {
        m_log.error(QStringLiteral("Fehler beim Löschen der Datei: ") + platform::errorText(e));
        co_return false;
    }
    m_log.asUser(user, QStringLiteral("Transkript gelöscht: ") + id);
    // Removes by id instead of by position, as the list may have been replaced or sorted since the
    // call began.
    m_transcripts.removeIf([&id](const Transcript& item) { return item.id == id; });
    if (m_selectedId == id)
        m_selectedId.clear();
    listChanged();
    co_return true;
}

// Does nothing without core settings or without a configured "pipeline" path. It serves both a
// deletion by the user, which waits for it, and expired transcripts, where it runs detached.
QCoro::Task<> VarodozedController::removeFromPipelineDb(QString id, QString audioBaseName) {
    if (!m_coreSettings)
        co_return;
    const QString path = m_coreSettings->getResolvedDatabasePaths().value(QStringLiteral("pipeline"));
    if (path.isEmpty())
        co_return;
    try {
        QCoro::Task<bool> removing =
            m_files->run(this, [path, id, audioBaseName](const platform::FileLayer& files) {
                return PipelineTable::removeRows(files, path, id, audioBaseName);
            });
        // The note is written just when removeRows() answers true.
        if (co_await std::move(removing))
            m_log.note(QStringLiteral("Eintrag aus VexoIntelligence Pipeline DB gelöscht."));
    } catch (const std::exception& e) {
        m_log.error(QStringLiteral("Konnte Eintrag nicht aus Pipeline-DB löschen: ") +
                    platform::errorText(e));
    }
}

// Plays the recording of the selected transcript. The answer is false without a selection, without
// a source file, when no file is found or when it isn't audio.
QCoro::Task<bool> VarodozedController::playAudio() {
    QPointer<VarodozedController> self(this);
    const Transcript* t = selected();
    if (!t || t->sourceFile.isEmpty())
        co_return false;
    const QString input = m_settings.inputAudioDirectory;
    // The worker gets this copy; the selection and the list may change while it searches.
    const QString base = t->audioBaseName();
    QCoro::Task<std::optional<QString>> finding =
        m_files->run(this, [input, base](const platform::FileLayer& files) {
            return TranscriptFolder::audioFile(files, input, base);
        });
    const std::optional<QString> path = co_await std::move(finding);
    if (!self)
        co_return false;
    // The path comes from a search by base name, so its type is checked before the desktop opens
    // it with whatever application is set for it.
    if (!path || !isAudioFile(*path)) {
        m_log.warn(QStringLiteral("Audio-Datei nicht gefunden: ") + (path ? *path : base));
        co_return false;
    }
    co_return m_launcher.openUrl(QUrl::fromLocalFile(*path));
}

// Changes just the record in memory, so that the mismatch disappears at once; nothing is written
// to the transcript's file. An unknown id does nothing.
void VarodozedController::markPhoneUpdated(const QString& id) {
    if (Transcript* t = find(id)) {
        t->phoneMismatch = false;
        t->databasePhone = t->patientPhoneNumber;
        listChanged();
    }
}

// Takes the transcript by value, so a pass can replace the list during the export. Each failure,
// including the missing settings thrown below, ends in the one catch, which logs it and answers
// false.
QCoro::Task<bool> VarodozedController::exportAsGdt(Transcript transcript, QString patientNumber,
                                                   QString user) {
    const core::Logger log = m_log; // the answer may come when the controller is gone
    try {
        if (!m_coreSettings)
            throw platform::StateError(QStringLiteral("Kerneinstellungen nicht geladen"));
        const core::CoreSettings& settings = m_coreSettings->values();
        const QString folder = settings.gdt_import_dir;
        // A folder name of blanks counts as not set; the export stops before a record is built.
        if (folder.trimmed().isEmpty())
            throw platform::ConfigurationError(QStringLiteral("Kein GDT-Import-Ordner eingestellt"));
        const QByteArray record = TranscriptHandOverText::gdtRecord(transcript, patientNumber, settings);
        QCoro::Task<QString> writing = gdt::writeGdtFile(*m_files, folder, record, *m_clock);
        co_await std::move(writing);
    } catch (const std::exception& e) {
        log.error(QStringLiteral("GDT Export Fehler: ") + platform::errorText(e));
        co_return false;
    }
    log.asUser(user, QStringLiteral("GDT Export: Transkript für Pat-ID ") + patientNumber +
                         QStringLiteral(" gesendet."));
    co_return true;
}

// Opens a treatment session, writes the text into it and closes it, strictly in that order, since
// the later steps need the context from the first. The session is held by reference and must
// outlive the coroutine; transcript and patient are copies.
QCoro::Task<bool> VarodozedController::exportAsFhir(Transcript transcript, fhir::FhirPatient patient,
                                                    fhir::FhirSession& session, QString user) {
    const core::Logger log = m_log; // the practice system may answer when the controller is gone
    try {
        fhir::T2medFhirTransfer transfer(session);
        const QString body = TranscriptHandOverText::observationText(transcript);
        // A transcript without a message time is entered with the time of the export.
        const QDateTime time = transcript.messageTime ? *transcript.messageTime : m_clock->now();
        QCoro::Task<fhir::FhirTreatmentSession> opening = transfer.createTreatmentSession(patient.id);
        const fhir::FhirTreatmentSession context = co_await std::move(opening);
        // A failed write leaves the context open, as the practice system's own writers do.
        QCoro::Task<> writing = transfer.writeObservationFreitext(context, time, body);
        co_await std::move(writing);
        QCoro::Task<> closing = transfer.closeTreatmentSession(context);
        co_await std::move(closing);
    } catch (const std::exception& e) {
        log.error(QStringLiteral("FHIR Export Fehler für ") + transcript.id + QStringLiteral(": ") +
                  platform::errorText(e));
        co_return false;
    }
    log.asUser(user, QStringLiteral("FHIR Export: Transkript für Patient ") + patient.family +
                         QStringLiteral(", ") + patient.given + QStringLiteral(" (ID: ") + patient.id +
                         QStringLiteral(") an T2med übertragen."));
    co_return true;
}

// Takes the list over as given: it isn't sorted or matched, and the selection stays as it is.
void VarodozedController::setTranscripts(QList<Transcript> transcripts) {
    m_transcripts = std::move(transcripts);
    listChanged();
}

} // namespace vexo::phone
