/*
 * Hands a prepared form over to be filled in, waits for the outcome and returns whether the run
 * should go on. run() picks a paired tablet over HTTP, a shared transfer folder or the local PDF
 * viewer, and the first two fall back to the viewer when the form cannot be delivered. A completed
 * form lands in the same working file on each road, so the caller need not know which was taken.
 * File access goes through the worker, and the waits poll the job's cancel flag. A tablet job is
 * registered before sending and unregistered on the way out.
 */
#include "modules/forms/run/form_hand_over.h"

#include "core/json_file.h"
#include "core/secret_store.h"
#include "modules/forms/forms_log.h"
#include "modules/forms/pdf/qpdf_bytes.h"
#include "modules/forms/run/form_run_files.h"
#include "modules/forms/tablet/local_address_picker.h"
#include "modules/forms/tablet/pending_tablet_job.h"
#include "modules/forms/tablet/tablet_jobs.h"
#include "modules/forms/tablet/tablet_transfer_security.h"
#include "platform/app_error.h"
#include "platform/async.h"
#include "platform/file_worker.h"
#include "platform/http_client.h"
#include "platform/network_interfaces.h"
#include "platform/url_launcher.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <QCoro/QCoroNetworkReply>

namespace vexo::forms::run {
namespace {

using json = nlohmann::ordered_json;
using Tone = FormRunContext::Tone;
namespace files = form_run_files;

// Null counts as absent: a null name falls back to "Tablet", and a null tablet_ip means that no
// tablet is configured.
bool memberPresent(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && !it->is_null();
}

} // namespace

FormHandOver::FormHandOver(tablet::TabletJobs& tablets, core::SecretStore* secrets,
                           std::shared_ptr<const platform::NetworkInterfaces> interfaces,
                           std::shared_ptr<platform::UrlLauncher> opener,
                           std::shared_ptr<platform::FileWorker> files, FormRunTimings timings,
                           core::Logger log)
    : m_tablets(tablets)
    , m_secrets(secrets)
    , m_interfaces(std::move(interfaces))
    , m_opener(std::move(opener))
    , m_files(std::move(files))
    , m_timings(timings)
    , m_log(std::move(log)) {}

// A job without a flag cannot be cancelled. The waits ask this between their looks, so a
// cancellation takes effect with a delay of up to one interval.
bool FormHandOver::cancelled(const Job& job) {
    return job.cancelled && *job.cancelled;
}

// Messages are optional: without a context, or once it is closed, the text is dropped and the
// hand-over continues.
void FormHandOver::say(const Job& job, const QString& text, Tone tone, int milliseconds) {
    if (job.context && job.context->isOpen())
        job.context->showMessage(text, tone, milliseconds);
}

std::optional<FormHandOver::TabletChoice> FormHandOver::findTablet(const json& config,
                                                                   const QString& tabletId) {
    if (!config.is_object())
        return std::nullopt;
    const auto list = config.find("tablets");
    // A "tablets" array, even an empty one, decides alone: an id that is not in it gives nothing,
    // and tablet_ip is not consulted. The single-tablet members count just when there is no such
    // array, and there tabletId is not compared.
    if (list != config.end() && list->is_array()) {
        for (const json& element : *list) {
            if (!element.is_object() || core::jsonText(element, "id") != tabletId)
                continue;
            return TabletChoice{
                core::jsonText(element, "ip").trimmed(), core::jsonText(element, "id").trimmed(),
                memberPresent(element, "name") ? core::jsonText(element, "name") : QStringLiteral("Tablet")};
        }
        return std::nullopt;
    }
    if (!memberPresent(config, "tablet_ip"))
        return std::nullopt;
    return TabletChoice{core::jsonText(config, "tablet_ip").trimmed(),
                        core::jsonText(config, "tablet_pairing_id").trimmed(), QStringLiteral("Tablet")};
}

QString FormHandOver::processUrl(const QString& address) {
    QString url = address.startsWith(QLatin1String("http")) ? address : QStringLiteral("http://") + address;
    if (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url + QStringLiteral("/process");
}

QString FormHandOver::callbackHost() const {
    try {
        return tablet::pickLocalIpv4Address(m_interfaces->list());
    } catch (const platform::AppError&) {
        // No private address: the tablet can only be this computer (an emulator, a test).
        return QStringLiteral("127.0.0.1");
    }
}

QCoro::Task<bool> FormHandOver::run(Job job) {
    std::optional<TabletChoice> tabletChoice;
    QString secret;
    if (!job.pcOnly && job.tabletId && !job.tabletId->isEmpty())
        tabletChoice = findTablet(job.rawConfig, *job.tabletId);
    // Each check that fails resets the choice instead of ending the run, so control drops through
    // to the shared folder or the viewer. An empty address does so without a message.
    if (tabletChoice && tabletChoice->address.isEmpty())
        tabletChoice.reset();
    if (tabletChoice && tabletChoice->pairingId.isEmpty()) {
        say(job, QStringLiteral("Tablet ist nicht gekoppelt. Fallback auf lokale PC-Nutzung."),
            Tone::Warning);
        tabletChoice.reset();
    }
    if (tabletChoice) {
        std::optional<QString> stored;
        if (m_secrets) {
            auto reading = tablet::TabletTransferSecurity::readSecret(*m_secrets, tabletChoice->pairingId);
            stored = co_await std::move(reading);
        }
        // The request is sealed with this secret, so an empty one is treated like a missing one
        // and the tablet is not contacted.
        if (!stored || stored->isEmpty()) {
            say(job, QStringLiteral("Kopplungsschlüssel fehlt. Fallback auf lokale PC-Nutzung."),
                Tone::Warning);
            tabletChoice.reset();
        } else {
            secret = *stored;
        }
    }
    // Must be read before job is moved into one of the roads. pcOnly blanks the folder just as it
    // skipped the tablet above, which leaves the viewer.
    const QString sharedFolder =
        job.pcOnly ? QString() : core::jsonText(job.rawConfig, "tablet_transfer_dir").trimmed();

    if (tabletChoice) {
        auto road = tabletRoad(std::move(job), *tabletChoice, secret);
        co_return co_await std::move(road);
    }
    if (!sharedFolder.isEmpty()) {
        auto road = sharedFolderRoad(std::move(job), sharedFolder);
        co_return co_await std::move(road);
    }
    auto road = viewerRoad(std::move(job));
    co_return co_await std::move(road);
}

// The wait can end through a save, a vanished file, exhausted looks or a cancellation; only the
// last gives false. A missing viewer program raises instead.
QCoro::Task<bool> FormHandOver::viewerWaitThenGoOn(Job job, QString file, QString lead) {
    auto waiting = waitForLocalPdf(job, file, lead);
    co_await std::move(waiting);
    co_return !cancelled(job);
}

// ---- tablet ----

QCoro::Task<bool> FormHandOver::tabletRoad(Job job, TabletChoice tablet, QString secret) {
    // This id ties the exchange together: it names the registered job, goes into the sealed
    // request and ends the callback URL. Registration comes before sending, so that a quick answer
    // already finds its job.
    const QString jobId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const std::shared_ptr<tablet::PendingTabletJob> pending =
        m_tablets.registerJob(jobId, tablet.pairingId, tablet.address);

    QTimer cancelPoll;
    cancelPoll.setInterval(m_timings.cancelPoll);
    // The cancel flag emits no signal, so while this coroutine is suspended the timer looks at it
    // and passes a cancellation on to the registry. The lambda refers to job and the timer in this
    // frame; job must therefore not be moved away while the timer runs.
    QObject::connect(&cancelPoll, &QTimer::timeout, [this, &cancelPoll, &job, jobId]() {
        if (!cancelled(job))
            return;
        cancelPoll.stop();
        m_tablets.cancelJob(jobId);
    });
    cancelPoll.start();

    // Nothing calls this automatically: each way out below has to, or the job stays registered.
    const auto release = [&]() {
        cancelPoll.stop();
        m_tablets.unregisterJob(jobId);
    };

    const QUrl url(processUrl(tablet.address), QUrl::StrictMode);
    // An unusable address is a configuration error and is raised to the caller, unlike an
    // unreachable tablet, which leads to the local viewer.
    if (!url.isValid() || url.host().isEmpty()) {
        release();
        throw platform::ConfigurationError(
            QStringLiteral("Die Tablet-Adresse \"%1\" ist keine gültige Adresse.").arg(tablet.address));
    }

    QString failure;
    TabletOutcome outcome = TabletOutcome::Failed;
    // Exceptions from reading, sealing or sending become Failed too, so they end in the local
    // fallback instead of aborting the run.
    try {
        auto sending = sendAndWait(job, tablet, secret, jobId, pending, &failure);
        outcome = co_await std::move(sending);
    } catch (const std::exception& e) {
        failure = platform::errorText(e);
        outcome = TabletOutcome::Failed;
    }
    // Without a viewer the user learns what became of the form: checked here after the tablet answered
    // (test mode), or opened here instead of on the tablet.
    QString noViewerLead;
    if (outcome == TabletOutcome::Completed && job.testMode) {
        say(job, QStringLiteral("Testmodus: Öffne ausgefülltes PDF zur Kontrolle am PC..."));
        noViewerLead =
            QStringLiteral("Testmodus: Das Tablet hat das ausgefüllte Formular zurückgeschickt, es "
                           "kann aber nicht zur Kontrolle angezeigt werden");
    } else if (outcome == TabletOutcome::Completed || outcome == TabletOutcome::Nothing) {
        // Nothing means that the wait ended without a form, so the run stops here and no viewer
        // opens. Completed outside test mode needs no check on the PC.
        release();
        co_return outcome == TabletOutcome::Completed;
    } else {
        m_log.warn(QStringLiteral("Tablet nicht erreichbar (Fallback greift): ") + failure);
        say(job,
            QStringLiteral(
                "Tablet nicht erreichbar (App geschlossen oder im Standby). Das Formular wird ersatzweise "
                "lokal geöffnet."),
            Tone::Warning, 5000);
        // A form the tablet still sends is no longer awaited: the callback server puts it into the archive.
        cancelPoll.stop();
        m_tablets.cancelJob(jobId);
    }
    bool goOn = false;
    // The job stays registered while the viewer is open and has to be released on both paths,
    // hence the catch and rethrow. job is passed as a copy because in test mode the poll timer
    // still reads it; after a failed send the timer is stopped and the viewer wait checks the flag
    // itself.
    try {
        auto waiting = viewerWaitThenGoOn(job, job.workingFile, noViewerLead);
        goOn = co_await std::move(waiting);
    } catch (...) {
        release();
        throw;
    }
    release();
    co_return goOn;
}

// Delivers the form, then waits for the filled one. failure is set when Failed is returned; other
// problems are thrown. The reference parameters belong to the caller's frame, so the task must be
// awaited there before that frame ends.
QCoro::Task<FormHandOver::TabletOutcome>
FormHandOver::sendAndWait(const Job& job, const TabletChoice& tablet, const QString& secret,
                          const QString& jobId, std::shared_ptr<tablet::PendingTabletJob> pending,
                          QString* failure) {
    if (!pending)
        throw platform::StateError(QStringLiteral("Der Formular-Auftrag konnte nicht angemeldet werden."));
    // The values for the worker are copied first, so that its lambda holds nothing that refers to
    // this coroutine.
    const QString workingFile = job.workingFile;
    const qint64 maxBytes = m_timings.maxFormBytes;
    const json config = job.formConfig.toJson();
    const QString pairingId = tablet.pairingId;
    const QString callbackUrl =
        QStringLiteral("http://%1:%2/result/%3").arg(callbackHost()).arg(job.callbackPort).arg(jobId);
    // Reading, Base64, JSON and sealing grow with the form (up to tens of MB): all on the worker.
    auto sealing = m_files->run([workingFile, maxBytes, config, pairingId, secret, jobId,
                                 callbackUrl](const platform::FileLayer& layer) {
        json body = json::object();
        body["pdf_bytes"] = files::readForm(layer, workingFile, maxBytes).toBase64().toStdString();
        body["config"] = config;
        return QByteArray::fromStdString(
            tablet::TabletTransferSecurity::encryptRequest(body, pairingId, secret, jobId, callbackUrl)
                .dump());
    });
    const QByteArray sealed = co_await std::move(sealing);

    // The manager owns the reply and lives in this frame, so it has to stay until the exchange is
    // over.
    const std::unique_ptr<QNetworkAccessManager> network = platform::makeHttpClient();
    QNetworkRequest request{QUrl(processUrl(tablet.address))};
    request.setRawHeader(QByteArrayLiteral("content-type"), QByteArrayLiteral("application/json"));
    QPointer<QNetworkReply> reply = network->post(request, sealed);
    bool timedOut = false;
    // The limit covers the whole exchange: a tablet that trickles bytes is cut off as well.
    QTimer limit;
    limit.setSingleShot(true);
    // The flag is set before abort(), which finishes the reply with a cancellation error; without
    // it a timeout would look like another network error.
    QObject::connect(&limit, &QTimer::timeout, reply.data(), [&timedOut, reply]() {
        timedOut = true;
        if (reply)
            reply->abort();
    });
    limit.start(m_timings.tabletLimit);
    co_await qCoro(reply.data()).waitForFinished();
    // Only the delivery is limited. The time a person needs to fill in the form at the tablet is
    // not counted.
    limit.stop();
    // Status and error are copied out before the reply is scheduled for deletion. Status is 0 when
    // no HTTP response arrived.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    reply->deleteLater();
    // The order picks the most telling reason: the timeout first, then a status other than 200,
    // then an error despite 200, such as a body that broke off. A limit of 2500 ms is reported as
    // 2.5 s.
    if (timedOut) {
        *failure = QStringLiteral("Keine Antwort innerhalb von %1 s.")
                       .arg(double(m_timings.tabletLimit.count()) / 1000.0);
        co_return TabletOutcome::Failed;
    }
    if (status != 200) {
        *failure = status > 0 ? QStringLiteral("Tablet hat HTTP %1 geantwortet.").arg(status) : errorText;
        co_return TabletOutcome::Failed;
    }
    if (error != QNetworkReply::NoError) {
        *failure = errorText;
        co_return TabletOutcome::Failed;
    }

    say(job, QStringLiteral("Dokument auf '%1' geöffnet. Warte auf Bearbeitung...").arg(tablet.name));
    // The 200 only confirms that the tablet took the form. The filled form arrives separately
    // through the registered job.
    auto waiting = pending->result();
    const std::optional<QByteArray> completed = co_await std::move(waiting);
    if (!completed) {
        // After a cancellation from this side the user already knows, so the message is for a job
        // that ended otherwise.
        if (!cancelled(job))
            say(job, QStringLiteral("Bearbeitung am Tablet wurde abgebrochen."));
        co_return TabletOutcome::Nothing;
    }
    // The size limit for reading the form applies to the returned one as well; exactly maxBytes is
    // still accepted.
    if (completed->size() > maxBytes)
        throw platform::StorageError(QStringLiteral("Das Formular vom Tablet ist zu groß."));
    const QByteArray completedBytes = *completed;
    auto writing = m_files->run([workingFile, completedBytes](const platform::FileLayer& layer) {
        files::writeForm(layer, workingFile, completedBytes);
    });
    co_await std::move(writing);
    co_return TabletOutcome::Completed;
}

// ---- shared transfer folder ----

QCoro::Task<bool> FormHandOver::sharedFolderRoad(Job job, QString folder) {
    // For a working file "a.b.pdf" the form is published as "a.b.pdf" and the answer is expected
    // as "a.b_done.pdf", because completeBaseName cuts just the last suffix.
    const QString copy = QDir(folder).filePath(QFileInfo(job.workingFile).fileName());
    const QString answer =
        QDir(folder).filePath(QFileInfo(job.workingFile).completeBaseName() + QStringLiteral("_done.pdf"));
    const QString workingFile = job.workingFile;
    const qint64 maxBytes = m_timings.maxFormBytes;

    // Gives the failure as text, empty on success. Exceptions are folded into the same text below,
    // so each kind of publishing problem leads to the local viewer.
    auto publishing = m_files->run([folder, copy, workingFile, maxBytes](const platform::FileLayer& layer) {
        QString error;
        if (!layer.makePath(folder, &error))
            return QStringLiteral("Transferordner kann nicht angelegt werden: ") + error;
        const QByteArray bytes = files::readForm(layer, workingFile, maxBytes);
        if (!files::publishCopy(layer, copy, bytes))
            return QStringLiteral("Formular kann nicht in den Transferordner kopiert werden.");
        return QString();
    });
    QString failure;
    try {
        failure = co_await std::move(publishing);
    } catch (const std::exception& e) {
        failure = platform::errorText(e);
    }
    if (!failure.isEmpty()) {
        m_log.warn(QStringLiteral("Transferordner nicht nutzbar, Formular wird lokal geöffnet: ") + failure);
        auto waiting = viewerWaitThenGoOn(job, workingFile);
        co_return co_await std::move(waiting);
    }

    // The other side may still be writing its answer: it is taken only once size and time stood still
    // between two looks and qpdf can open it.
    std::optional<files::Look> previous;
    for (int lookNumber = 0; lookNumber < m_timings.sharedFolderLooks; ++lookNumber) {
        // On cancellation the published copy is withdrawn, so that nobody fills in a form that is
        // no longer awaited.
        if (cancelled(job)) {
            auto removing = m_files->run(
                [copy](const platform::FileLayer& layer) { return files::removeIfExists(layer, copy); });
            co_await std::move(removing);
            co_return false;
        }
        auto sleeping = platform::sleepFor(m_timings.sharedFolderInterval);
        co_await std::move(sleeping);

        struct Taken {
            bool done = false;
            QString problem;
        };
        auto taking = m_files->run([answer, copy, workingFile, maxBytes, previous](
                                       const platform::FileLayer& layer) -> std::pair<files::Look, Taken> {
            const files::Look now = files::look(layer, answer);
            // With sizes 4000, 9000 and 9000 on three looks, and the same time on the last two,
            // the answer is taken on the third. The first look never takes it, since there is
            // nothing to compare with, and an empty file is not taken either.
            if (!now.exists || !previous || !(*previous == now) || now.size <= 0)
                return {now, {}};
            QByteArray bytes;
            try {
                bytes = files::readForm(layer, answer, maxBytes);
                // Opened only as a test, with the result discarded. A file that stands still but
                // cannot be read or parsed is reported as a problem and tried again on the next
                // look.
                pdf::openQpdf(bytes);
            } catch (const std::exception& e) {
                return {now, {false, platform::errorText(e)}};
            }
            // From here on errors are outside the try block: a failed write or a mismatch ends the
            // road with an exception instead of another look.
            files::writeForm(layer, workingFile, bytes);
            // The answer goes only once the working file holds exactly its bytes.
            if (files::readForm(layer, workingFile, maxBytes) != bytes)
                throw platform::StorageError(QStringLiteral("Das Formular aus dem Transferordner wurde nicht "
                                                            "vollständig übernommen."));
            // The answer goes first, and the published copy follows only if that worked. Leftover
            // files do not undo the success, as the working file is already verified.
            if (files::removeIfExists(layer, answer))
                files::removeIfExists(layer, copy);
            return {now, {true, {}}};
        });
        auto [seen, taken] = co_await std::move(taking);
        if (taken.done) {
            if (job.testMode) {
                auto checking = viewerWaitThenGoOn(job, workingFile);
                co_return co_await std::move(checking);
            }
            co_return true;
        }
        if (!taken.problem.isEmpty() && previous && *previous == seen)
            m_log.note(QStringLiteral("Antwort im Transferordner noch nicht lesbar: ") + taken.problem);
        previous = seen;
    }
    // Time is up after the last look: the published copy is withdrawn as on cancellation, and the
    // run does not go on.
    auto removing =
        m_files->run([copy](const platform::FileLayer& layer) { return files::removeIfExists(layer, copy); });
    co_await std::move(removing);
    say(job, QStringLiteral("Timeout: Tablet hat nicht reagiert."));
    co_return false;
}

// ---- local viewer ----

QCoro::Task<bool> FormHandOver::viewerRoad(Job job) {
    if (job.testMode)
        say(job, QStringLiteral("Testmodus: Öffne PDF lokal am PC..."));
    auto waiting = viewerWaitThenGoOn(job, job.workingFile);
    co_return co_await std::move(waiting);
}

QCoro::Task<> FormHandOver::waitForLocalPdf(Job job, QString file, QString lead) {
    // QUrl::fromLocalFile needs an absolute path to give a complete file URL, and the looks below
    // use the same path.
    const QString path = QFileInfo(file).absoluteFilePath();
    // The state is noted before the viewer opens; taken later, it could already include a quick
    // save, which would then go unnoticed.
    auto noting = m_files->run([path](const platform::FileLayer& layer) { return files::look(layer, path); });
    const files::Look noted = co_await std::move(noting);

    // lead replaces the first half of the error text. It must come without a final full stop,
    // because a colon and the explanation are appended.
    if (!m_opener->openUrl(QUrl::fromLocalFile(path))) {
        m_log.warn(QStringLiteral("Fehler beim Öffnen des PDFs: keine Anwendung für ") + path);
        // Nobody could ever save the form: waiting for it would hold the job until its time is up.
        throw platform::ConfigurationError(
            (lead.isEmpty() ? QStringLiteral("Das Formular konnte nicht lokal geöffnet werden") : lead) +
            QStringLiteral(": Auf diesem PC ist kein Programm zum Anzeigen von PDF-Dateien "
                           "eingerichtet. Das ausgefüllte Formular liegt unter %1.")
                .arg(QDir::toNativeSeparators(path)));
    }

    // Linux has no lock to tell that the viewer still writes: the save counts once the file is newer
    // than before and stood still between two looks.
    std::optional<files::Look> previous;
    // Running out of looks returns normally, just like a save: the caller then goes on with the
    // file as it stands.
    for (int lookNumber = 0; lookNumber < m_timings.viewerLooks; ++lookNumber) {
        if (cancelled(job))
            co_return;
        auto sleeping = platform::sleepFor(m_timings.viewerInterval);
        co_await std::move(sleeping);
        auto looking =
            m_files->run([path](const platform::FileLayer& layer) { return files::look(layer, path); });
        const files::Look now = co_await std::move(looking);
        // A file that has vanished cannot be saved any more, so the wait ends at once and without
        // an error.
        if (!now.exists)
            co_return;
        // Compared with the state before opening, not with the last look. The size counts as well,
        // for a save that leaves the time stamp unchanged. If 5000 bytes were noted and the looks
        // find 5000, 7000 and 7000 with a steady time, the wait ends on the third.
        const bool saved = now.modified > noted.modified || now.size != noted.size;
        if (saved && previous && *previous == now)
            co_return;
        previous = now;
    }
}

} // namespace vexo::forms::run
