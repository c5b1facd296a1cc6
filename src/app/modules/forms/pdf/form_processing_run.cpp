/*
 * Takes one form from its template to a result. It prepares the files, fills a working copy in the
 * archive folder and then goes one of two ways, chosen by the form's configuration. A print-only
 * form is moved to its archive name and then printed or opened; another form is handed over for
 * completion, read back and moved only after the questions about missing values are settled. The
 * working copy must be written before either way starts. Both ways return the path of the moved
 * file, and one file worker serves the reading, filling and moving.
 */
#include "modules/forms/pdf/form_processing_run.h"

#include "core/core_settings_controller.h"
#include "modules/forms/forms_config_file.h"
#include "modules/forms/forms_config_store.h"
#include "modules/forms/pdf/form_fill_values.h"
#include "modules/forms/pdf/form_read_back.h"
#include "modules/forms/pdf/pdf_field_reader.h"
#include "modules/forms/pdf/pdf_form_filler.h"
#include "modules/forms/pdf/pdf_prepass.h"
#include "modules/forms/run/form_archive.h"
#include "modules/forms/run/form_hand_over.h"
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

namespace vexo::forms::pdf {
namespace {

using json = nlohmann::ordered_json;
using Tone = FormRunContext::Tone;

// What the run reads from disk before it fills.
struct Prepared {
    // Stays an empty object unless the file loads, so the form then runs on the defaults of
    // PdfFormConfig.
    json config = json::object();
    QString templatePath;
    QByteArray templateBytes;
    QStringList notes; // what looking for config.json noted, for the log
};

Prepared prepareFiles(const platform::FileLayer& layer, const QString& archiveDir,
                      const FormsConfigStore::Locations& where, const QString& formKey, qint64 maxBytes,
                      const core::Logger& log) {
    // Comes first because the working copy and the archived form are both placed in this folder
    // later.
    layer.makePath(archiveDir);

    Prepared prepared;
    const QString configFile = where.configFile(layer, prepared.notes);
    const FormsConfigLoad load = loadFormsConfigForEdit(layer, configFile);
    // Only a loaded file replaces the empty configuration. A failed load is logged and the run
    // goes on; any other state is passed over without a message.
    if (load.state == FormsConfigLoad::State::Loaded)
        prepared.config = load.config;
    else if (load.state == FormsConfigLoad::State::Failed)
        log.warn(QStringLiteral("Konfiguration %1 nicht lesbar (%2), Formular wird ohne Zuordnungen "
                                "ausgefüllt.")
                     .arg(configFile, load.error));

    // Asked after the load, because the configuration is one of the inputs that decide the
    // templates folder.
    const QString templatesDir = where.templatesDirectory(layer, configFile, prepared.config);
    prepared.templatePath = QDir(templatesDir).filePath(formKey + QStringLiteral(".pdf"));
    // Tested before the read, so a missing template ends the run with an error that names the path
    // looked at.
    if (!layer.stat(prepared.templatePath).isFile)
        throw platform::StorageError(QStringLiteral("PDF-Vorlage nicht gefunden: %1")
                                         .arg(QDir::toNativeSeparators(prepared.templatePath)));
    prepared.templateBytes = run::form_run_files::readForm(layer, prepared.templatePath, maxBytes);
    return prepared;
}

// The form's own object: the first top-level member named like the form in any letter case.
PdfFormConfig formConfigOf(const json& config, const QString& formKey) {
    // A matching name alone is not enough, its value must be an object: for form "consent",
    // {"Consent": 1, "consent": {}} gives the second member. Without a match the configuration is
    // built from an empty object.
    if (config.is_object())
        for (const auto& [key, value] : config.items())
            if (value.is_object() && QString::fromStdString(key).compare(formKey, Qt::CaseInsensitive) == 0)
                return PdfFormConfig::fromJson(value);
    return PdfFormConfig::fromJson(json::object());
}

// Gives a form without a configured name a readable one: "knee-form_2" becomes "knee form 2".
QString spacedKey(const QString& formKey) {
    QString name = formKey;
    return name.replace(QLatin1Char('_'), QLatin1Char(' ')).replace(QLatin1Char('-'), QLatin1Char(' '));
}

// Without a context, or with one no longer open, the message is dropped and the run continues.
void say(const std::shared_ptr<FormRunContext>& context, const QString& text, Tone tone = Tone::Neutral) {
    if (context && context->isOpen())
        context->showMessage(text, tone);
}

// The settings and options are references used across awaits. They stay valid because
// processStandardForm() awaits this task while its own frame holds the options.
QCoro::Task<fhir::VexoformResult> printOnly(QString formKey, QString workingFile, QString archivedForm,
                                            std::shared_ptr<FormRunContext> context,
                                            const core::CoreSettings& settings,
                                            const ProcessStandardFormOptions& options,
                                            std::shared_ptr<platform::FileWorker> files) {
    // Both values are copied before the first await, so the way announced to the user is the way
    // taken, even if the settings change meanwhile.
    const bool direct = settings.direct_print_enabled;
    const QString printer = settings.selected_printer;
    say(context, direct ? QStringLiteral("Dokument wird auf dem konfigurierten Drucker gedruckt...")
                        : QStringLiteral("Dokument wird lokal zum Drucken geöffnet..."));
    // The move comes before the printing, so the printer or the viewer gets the file under its
    // final path and no later rename pulls it away.
    auto moving =
        run::moveToArchive(*files, workingFile, archivedForm, options.timings.archiveRetry, options.log);
    const QString moved = co_await std::move(moving);
    if (direct) {
        // Declared in the block that awaits the print, because the fallback runner must outlive
        // the print task using it.
        platform::SystemProcessRunner system;
        platform::ProcessRunner& processes = options.processes ? *options.processes : system;
        auto printing = run::printPdfDirectly(processes, moved, printer, options.log);
        // A print failure is shown to the user but does not fail the run: the form is already
        // archived and its result is returned as usual.
        const std::optional<QString> failure = co_await std::move(printing);
        if (failure)
            say(context, *failure, Tone::Error);
    } else {
        platform::DesktopUrlLauncher desktop;
        platform::UrlLauncher& opener = options.opener ? *options.opener : desktop;
        // A viewer that cannot be started is only logged; the result is returned all the same.
        if (!opener.openUrl(QUrl::fromLocalFile(QFileInfo(moved).absoluteFilePath())))
            options.log.warn(
                QStringLiteral("Fehler beim Öffnen des PDFs für den Druck: keine Anwendung für ") + moved);
    }
    fhir::VexoformResult result;
    result.key = formKey;
    result.pdfFile = moved;
    result.recordText = QStringLiteral("Nur Druck");
    result.printOnly = true;
    co_return result;
}

// Turns the completed working file into the result: read the fields, ask for missing values,
// compose the record text, then move the file. It gives nothing when a question is left
// unanswered.
QCoro::Task<std::optional<fhir::VexoformResult>> readBack(PdfFormConfig config, QString formKey,
                                                          QString workingFile, QString archivedForm,
                                                          std::shared_ptr<FormRunContext> context,
                                                          const ProcessStandardFormOptions& options,
                                                          std::shared_ptr<platform::FileWorker> files) {
    const qint64 maxBytes = options.timings.maxFormBytes;
    auto reading = files->run([workingFile, maxBytes](const platform::FileLayer& layer) {
        return PdfFieldReader::read(run::form_run_files::readForm(layer, workingFile, maxBytes));
    });
    const QList<PdfFieldValue> fields = co_await std::move(reading);
    FormReadBackValues values = readFormValues(config, fields);

    if (values.resultsRead) {
        // Values and export names are matched by index, so there must be a name for each value.
        // With names {"Weight", ""} and two empty values, only "Weight" is asked for, since a
        // value without an export name is not required.
        for (qsizetype i = 0; i < values.values.size(); ++i) {
            const QString exportName = values.exportNames[i];
            if (exportName.trimmed().isEmpty() || !values.values[i].trimmed().isEmpty())
                continue;
            // Checked again for each value, because the context may close during an earlier
            // question. With nobody to ask, the value stays empty and the run goes on, unlike
            // after a refused question.
            if (!context || !context->isOpen())
                continue;
            auto asking = context->askString(missingResultPrompt(exportName));
            const std::optional<QString> answer = co_await std::move(asking);
            // Leaves before the move, so no archived form comes from an incomplete run; the file
            // keeps its working name.
            if (!answer || answer->isEmpty())
                co_return std::nullopt;
            values.values[i] = *answer;
        }
    }
    // Composed only now, so that the record text includes the answers just given.
    const QString recordText = composeRecordText(config, formKey, values);
    auto moving =
        run::moveToArchive(*files, workingFile, archivedForm, options.timings.archiveRetry, options.log);
    const QString moved = co_await std::move(moving);

    fhir::VexoformResult result;
    result.key = formKey;
    result.pdfFile = moved;
    result.recordText = recordText;
    result.phones = values.phones;
    result.email = values.email;
    co_return result;
}

} // namespace

QCoro::Task<std::optional<fhir::VexoformResult>> processStandardForm(QString formKey, QString baseFolder,
                                                                     fhir::VexoformPatientFields patient,
                                                                     std::shared_ptr<FormRunContext> context,
                                                                     core::CoreSettingsController& settings,
                                                                     ProcessStandardFormOptions options) {
    // When none is given, the run makes its own worker; the shared pointer is handed to the later
    // steps, so they all use the same one.
    const std::shared_ptr<platform::FileWorker> files =
        options.files ? options.files : std::make_shared<platform::FileWorker>();
    const std::shared_ptr<const platform::Clock> clock =
        options.clock ? options.clock : std::make_shared<platform::SystemClock>();
    const core::CoreSettings& values = settings.values();
    const QString archiveDir = QDir(baseFolder).filePath(QStringLiteral("archiv"));
    const qint64 maxBytes = options.timings.maxFormBytes;

    // The job captures its inputs by value, so it holds no reference into this coroutine while
    // that is suspended. An exception from prepareFiles() comes out at the await below and ends
    // the run before anything is filled.
    auto preparing = files->run([archiveDir, where = options.configLocations, formKey, maxBytes,
                                 log = options.log](const platform::FileLayer& layer) {
        return prepareFiles(layer, archiveDir, where, formKey, maxBytes, log);
    });
    const Prepared prepared = co_await std::move(preparing);
    logNotes(options.log, prepared.notes);

    PdfFormConfig config = formConfigOf(prepared.config, formKey);
    // Set before the fill values are prepared, so that they already see the substitute name.
    if (config.customName.isEmpty())
        config.customName = spacedKey(formKey);

    // One reading of the clock serves the fill date and both file names, so they agree even when
    // the run crosses midnight.
    const QDateTime startedAt = clock->now();
    const FormFillValues fillValues = FormFillValues::prepare(config, patient, startedAt.date());
    // The start in milliseconds keeps working copies of different runs apart: form "x" started at
    // 5000 ms since the epoch works in "x_temp_5000.pdf".
    const QString workingName = formKey + QStringLiteral("_temp_") +
                                QString::number(startedAt.toMSecsSinceEpoch()) + QStringLiteral(".pdf");
    const QString workingFile = QDir(archiveDir).filePath(workingName);
    // Unique per run, so that an answer written for this run names a file no later run replaces.
    const QString archivedName = formKey + QLatin1Char('_') +
                                 startedAt.toString(QStringLiteral("yyyyMMdd_HHmmss_zzz")) +
                                 QStringLiteral(".pdf");
    const QString archivedForm = QDir(archiveDir).filePath(archivedName);

    const QByteArray templateBytes = prepared.templateBytes;
    auto filling =
        files->run([templateBytes, config, fillValues, workingFile](const platform::FileLayer& layer) {
            // The filler works on the output of the prepass, not on the raw template, so this
            // order must stay. It gets its texts by field name through the callback, and the
            // working file is written only after the filling has succeeded.
            const QByteArray ready = PdfPrepass::prepare(templateBytes);
            const QByteArray filled = PdfFormFiller::fillTextFields(
                ready, [&](const PdfFieldInfo& field) { return fillValues.textFor(config, field.name); });
            run::form_run_files::writeForm(layer, workingFile, filled);
        });
    co_await std::move(filling);

    // Print-only forms leave here: no hand-over takes place, no values are read back, and the
    // result is never empty.
    if (config.printOnly) {
        auto printing = printOnly(formKey, workingFile, archivedForm, context, values, options, files);
        co_return co_await std::move(printing);
    }

    run::FormHandOver handOver(options, context, files);
    run::FormHandOver::Job job;
    // The hand-over gets the whole configuration document as well as the form's own part, which
    // includes the substitute name.
    job.rawConfig = prepared.config;
    job.formConfig = config;
    job.workingFile = workingFile;
    job.callbackPort = values.tablet_callback_port;
    // Test mode needs both names and the birth date to be empty. The id is left out of the test
    // because a request without one still gives "Unbekannt", which is not empty.
    job.testMode = patient.lastName.isEmpty() && patient.firstName.isEmpty() && patient.dob.isEmpty();
    auto handingOver = handOver.run(std::move(job));
    const bool completed = co_await std::move(handingOver);
    // Without completion nothing is read or moved, and the caller gets an empty result rather than
    // an exception.
    if (!completed)
        co_return std::nullopt;

    // Reads from the same working file the hand-over was given, so the completed form must lie at
    // that path by now.
    auto reading = readBack(config, formKey, workingFile, archivedForm, context, options, files);
    co_return co_await std::move(reading);
}

} // namespace vexo::forms::pdf
