/*
 * Takes one job from template to result, with a Sheet passed by value from step to step, so that a
 * step depends on the Sheet and the job and not on state left in the object. The shown disk steps
 * run as lambdas on the file worker and capture copies, while messages, questions and settings
 * stay in the coroutine. A step that fails raises out of its co_await and ends the run; an empty
 * result means the run ended early without an error. The working file keeps its name until the
 * archive step, which the reading back relies on.
 */
#include "modules/forms/run/form_run.h"

#include "core/core_settings_controller.h"
#include "modules/forms/form_fill_values.h"
#include "modules/forms/forms_config_file.h"
#include "modules/forms/forms_config_store.h"
#include "modules/forms/forms_log.h"
#include "modules/forms/pdf/form_read_back.h"
#include "modules/forms/pdf/pdf_field_reader.h"
#include "modules/forms/pdf/pdf_form_filler.h"
#include "modules/forms/pdf/pdf_prepass.h"
#include "modules/forms/run/form_archive.h"
#include "modules/forms/run/form_printer.h"
#include "modules/forms/run/form_run_files.h"
#include "platform/app_error.h"
#include "platform/clock.h"
#include "platform/file_worker.h"
#include "platform/process_runner.h"
#include "platform/url_launcher.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace vexo::forms::run {
namespace {

using json = nlohmann::ordered_json;
using Tone = FormRunContext::Tone;

// What the run reads from disk before it fills.
struct Prepared {
    json config = json::object();
    QString templatePath;
    QByteArray templateBytes;
    QStringList notes; // what looking for config.json noted, for the log
};

// Runs on the file worker. The config is read before the template because it can decide where the
// templates lie. A missing or unreadable config is no error: the empty object stays and the form
// is filled without mappings. A missing template, or one above maxBytes, raises StorageError.
Prepared prepareFiles(const platform::FileLayer& layer, const QString& archiveDir,
                      const FormsConfigStore::Locations& where, const QString& formKey, qint64 maxBytes,
                      const core::Logger& log) {
    layer.makePath(archiveDir);

    Prepared prepared;
    const QString configFile = where.configFile(layer, prepared.notes);
    // Only Failed is logged. A state that is neither Loaded nor Failed passes silently with the
    // empty config.
    const FormsConfigLoad load = loadFormsConfigForEdit(layer, configFile);
    if (load.state == FormsConfigLoad::State::Loaded)
        prepared.config = load.config;
    else if (load.state == FormsConfigLoad::State::Failed)
        log.warn(QStringLiteral("Konfiguration %1 nicht lesbar (%2), Formular wird ohne Zuordnungen "
                                "ausgefüllt.")
                     .arg(configFile, load.error));

    const QString templatesDir = where.templatesDirectory(layer, configFile, prepared.config);
    prepared.templatePath = QDir(templatesDir).filePath(formKey + QStringLiteral(".pdf"));
    // Looked at before reading, so that a missing template gets its own message instead of the
    // general read error from readForm.
    if (!layer.stat(prepared.templatePath).isFile)
        throw platform::StorageError(QStringLiteral("PDF-Vorlage nicht gefunden: %1")
                                         .arg(QDir::toNativeSeparators(prepared.templatePath)));
    prepared.templateBytes = form_run_files::readForm(layer, prepared.templatePath, maxBytes);
    return prepared;
}

// The form's own object: the first top-level member named like the form in any letter case.
PdfFormConfig formConfigOf(const json& config, const QString& formKey) {
    // The key "Consent" serves the form "consent". A member with the right name that is not an
    // object is passed over and the search goes on; without a match the form gets the config of an
    // empty object.
    if (config.is_object())
        for (const auto& [key, value] : config.items())
            if (value.is_object() && QString::fromStdString(key).compare(formKey, Qt::CaseInsensitive) == 0)
                return PdfFormConfig::fromJson(value);
    return PdfFormConfig::fromJson(json::object());
}

// Gives the display name for a form whose config sets none: "consent_form-2" becomes "consent form
// 2". Works on a copy because replace changes the string in place.
QString spacedKey(const QString& formKey) {
    QString name = formKey;
    return name.replace(QLatin1Char('_'), QLatin1Char(' ')).replace(QLatin1Char('-'), QLatin1Char(' '));
}

// Checked at each message, since the screen can close while a step is awaited. Without an open
// screen the text is dropped.
void say(const std::shared_ptr<FormRunContext>& context, const QString& text, Tone tone = Tone::Neutral) {
    if (context && context->isOpen())
        context->showMessage(text, tone);
}

} // namespace

// opener, files and log are copied into their own members and only then moved into m_handOver.
// This holds because m_handOver is declared last in the class and members are initialised in
// declaration order; declared earlier, it would leave the others empty.
FormRun::FormRun(tablet::TabletJobs& tablets, core::CoreSettingsController& settings,
                 const FormsConfigStore& configStore, core::SecretStore* secrets,
                 std::shared_ptr<const platform::NetworkInterfaces> interfaces,
                 std::shared_ptr<platform::ProcessRunner> processes,
                 std::shared_ptr<platform::UrlLauncher> opener, std::shared_ptr<platform::FileWorker> files,
                 std::shared_ptr<const platform::Clock> clock, FormRunTimings timings, core::Logger log)
    : m_settings(settings)
    , m_configStore(configStore)
    , m_processes(std::move(processes))
    , m_opener(opener)
    , m_files(files)
    , m_clock(std::move(clock))
    , m_timings(timings)
    , m_log(log)
    , m_handOver(tablets, secrets, std::move(interfaces), std::move(opener), std::move(files), timings,
                 std::move(log)) {}

QCoro::Task<std::optional<fhir::VexoformResult>> FormRun::run(Job job) {
    auto preparing = prepare(job);
    const Sheet sheet = co_await std::move(preparing);
    auto filling = fill(job, sheet);
    co_await std::move(filling);

    // A print-only form ends here: nobody completes it, so there is nothing to hand over or read
    // back.
    if (sheet.config.printOnly) {
        auto printing = print(job, sheet);
        co_return co_await std::move(printing);
    }

    auto handingOver = handOver(job, sheet);
    if (!co_await std::move(handingOver))
        co_return std::nullopt;
    auto reading = readBack(job, sheet);
    std::optional<fhir::VexoformResult> result = co_await std::move(reading);
    if (!result)
        co_return std::nullopt;
    // Archived only after reading back, because readBack opens the form under its working name.
    // The returned path is used rather than sheet.archivedForm, as the form may be held by another
    // file after the move.
    auto archiving = archive(sheet);
    result->pdfFile = co_await std::move(archiving);
    co_return result;
}

QCoro::Task<FormRun::Sheet> FormRun::prepare(Job job) {
    const QString formKey = job.formKey;
    const QString archiveDir = QDir(job.baseFolder).filePath(QStringLiteral("archiv"));
    const qint64 maxBytes = m_timings.maxFormBytes;

    // Everything the worker needs is captured by value, including the locations, which are fetched
    // before the lambda is handed over. The worker so never reaches into this object.
    auto preparing = m_files->run([archiveDir, where = m_configStore.locations(), formKey, maxBytes,
                                   log = m_log](const platform::FileLayer& layer) {
        return prepareFiles(layer, archiveDir, where, formKey, maxBytes, log);
    });
    const Prepared prepared = co_await std::move(preparing);
    logNotes(m_log, prepared.notes);

    Sheet sheet;
    sheet.rawConfig = prepared.config;
    sheet.config = formConfigOf(prepared.config, formKey);
    if (sheet.config.customName.isEmpty())
        sheet.config.customName = spacedKey(formKey);
    sheet.templateBytes = prepared.templateBytes;

    // One clock reading serves the date and both file names, so they agree even around midnight. A
    // form "abc" started at 14:07:09.042 gets an archived name ending in "_140709_042.pdf", while
    // the working name carries the same moment as milliseconds since the epoch.
    const QDateTime startedAt = m_clock->now();
    sheet.startedOn = startedAt.date();
    const QString workingName = formKey + QStringLiteral("_temp_") +
                                QString::number(startedAt.toMSecsSinceEpoch()) + QStringLiteral(".pdf");
    sheet.workingFile = QDir(archiveDir).filePath(workingName);
    const QString archivedName = formKey + QLatin1Char('_') +
                                 startedAt.toString(QStringLiteral("yyyyMMdd_HHmmss_zzz")) +
                                 QStringLiteral(".pdf");
    sheet.archivedForm = QDir(archiveDir).filePath(archivedName);
    co_return sheet;
}

QCoro::Task<> FormRun::fill(Job job, Sheet sheet) {
    const PdfFormConfig config = sheet.config;
    const FormFillValues fillValues = FormFillValues::prepare(config, job.patient, sheet.startedOn);
    // The prepass must come first, as the filler works on its output. Each field the filler asks
    // about is answered by name from the prepared values, and the file is written only once the
    // whole form is filled in memory.
    auto filling = m_files->run([templateBytes = sheet.templateBytes, config, fillValues,
                                 workingFile = sheet.workingFile](const platform::FileLayer& layer) {
        const QByteArray ready = pdf::PdfPrepass::prepare(templateBytes);
        const QByteArray filled = pdf::PdfFormFiller::fillTextFields(
            ready, [&](const pdf::PdfFieldInfo& field) { return fillValues.textFor(config, field.name); });
        form_run_files::writeForm(layer, workingFile, filled);
    });
    co_await std::move(filling);
}

QCoro::Task<fhir::VexoformResult> FormRun::print(Job job, Sheet sheet) {
    // Both settings are copied out before the first co_await, so a change made while the form is
    // being archived does not mix two configurations in one job.
    const core::CoreSettings& settings = m_settings.values();
    const bool direct = settings.direct_print_enabled;
    const QString printer = settings.selected_printer;
    say(job.context, direct ? QStringLiteral("Dokument wird auf dem konfigurierten Drucker gedruckt...")
                            : QStringLiteral("Dokument wird lokal zum Drucken geöffnet..."));
    // Archived before printing, so that the print command or viewer gets a path that this run does
    // not move afterwards.
    auto archiving = archive(sheet);
    const QString moved = co_await std::move(archiving);
    if (direct) {
        auto printing = printPdfDirectly(*m_processes, moved, printer, m_log);
        const std::optional<QString> failure = co_await std::move(printing);
        // A failed print is shown but does not end the job: the form is already archived, and the
        // result below still names it.
        if (failure)
            say(job.context, *failure, Tone::Error);
    } else if (!m_opener->openUrl(QUrl::fromLocalFile(QFileInfo(moved).absoluteFilePath()))) {
        m_log.warn(QStringLiteral("Fehler beim Öffnen des PDFs für den Druck: keine Anwendung für ") + moved);
    }
    fhir::VexoformResult result;
    result.key = job.formKey;
    result.pdfFile = moved;
    result.recordText = QStringLiteral("Nur Druck");
    result.printOnly = true;
    co_return result;
}

QCoro::Task<bool> FormRun::handOver(Job job, Sheet sheet) {
    FormHandOver::Job handOverJob;
    handOverJob.rawConfig = sheet.rawConfig;
    handOverJob.formConfig = sheet.config;
    handOverJob.workingFile = sheet.workingFile;
    handOverJob.callbackPort = m_settings.values().tablet_callback_port;
    // Test mode needs all three fields empty. A job with only a birth date counts as a real
    // patient.
    handOverJob.testMode =
        job.patient.lastName.isEmpty() && job.patient.firstName.isEmpty() && job.patient.dob.isEmpty();
    handOverJob.context = job.context;
    handOverJob.cancelled = job.cancelled;
    handOverJob.pcOnly = job.pcOnly;
    // pcOnly wins over a tablet id, so a job that carries both still stays on this computer.
    handOverJob.tabletId = job.pcOnly ? std::nullopt : job.tabletId;
    auto handingOver = m_handOver.run(std::move(handOverJob));
    co_return co_await std::move(handingOver);
}

QCoro::Task<std::optional<fhir::VexoformResult>> FormRun::readBack(Job job, Sheet sheet) {
    const qint64 maxBytes = m_timings.maxFormBytes;
    auto reading =
        m_files->run([workingFile = sheet.workingFile, maxBytes](const platform::FileLayer& layer) {
            return pdf::PdfFieldReader::read(form_run_files::readForm(layer, workingFile, maxBytes));
        });
    const QList<pdf::PdfFieldValue> fields = co_await std::move(reading);
    // Values and export names are parallel lists: index i in one belongs to index i in the other,
    // which the loop below relies on.
    pdf::FormReadBackValues values = pdf::readFormValues(sheet.config, fields);

    if (values.resultsRead) {
        for (qsizetype i = 0; i < values.values.size(); ++i) {
            const QString exportName = values.exportNames[i];
            // Asks only where a named result is blank, and spaces alone count as blank. With
            // export names "Score" and "" and both values empty, only "Score" is asked for.
            if (exportName.trimmed().isEmpty() || !values.values[i].trimmed().isEmpty())
                continue;
            // With the screen gone nobody can answer, so the value stays empty and the run
            // continues. Tested in each round because the screen may close between two questions.
            if (!job.context || !job.context->isOpen())
                continue;
            auto asking = job.context->askString(pdf::missingResultPrompt(exportName));
            const std::optional<QString> answer = co_await std::move(asking);
            // Cancelling or leaving one answer empty ends the whole run, including answers given
            // before it.
            if (!answer || answer->isEmpty())
                co_return std::nullopt;
            // Stored back in the list so that the record text composed below contains the answer.
            values.values[i] = *answer;
        }
    }

    fhir::VexoformResult result;
    result.key = job.formKey;
    result.recordText = pdf::composeRecordText(sheet.config, job.formKey, values);
    result.phones = values.phones;
    result.email = values.email;
    co_return result;
}

// Shared by both ways through a run: print calls it before printing, run calls it after reading
// back. Callers must go on with the returned path.
QCoro::Task<QString> FormRun::archive(Sheet sheet) {
    auto moving =
        moveToArchive(*m_files, sheet.workingFile, sheet.archivedForm, m_timings.archiveRetry, m_log);
    co_return co_await std::move(moving);
}

} // namespace vexo::forms::run
