#pragma once

#include "core/core_settings_controller.h"
#include "modules/forms/forms_config_store.h"
#include "modules/forms/pdf/pdf_field_reader.h"
#include "modules/forms/pdf/pdf_form_filler.h"
#include "modules/forms/pdf/pdf_prepass.h"
#include "modules/forms/pdf/qpdf_bytes.h"
#include "modules/forms/pdf/qpdf_include.h"
#include "modules/forms/run/form_run.h"
#include "modules/forms/tablet/tablet_jobs.h"
#include "platform/clock.h"
#include "platform/file_worker.h"
#include "platform/network_interfaces.h"
#include "platform/process_runner.h"
#include "platform/url_launcher.h"
#include "support/fakes.h"
#include "support/fixed_clock.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QUrl>

#include <functional>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace vexo::forms::pdf::test {

namespace tablet_test_interfaces {
// A computer without a private address: the callback URL names 127.0.0.1, where the tests listen.
class Empty final : public platform::NetworkInterfaces {
public:
    QList<platform::NetworkInterfaceEntry> list() const override { return {}; }
};
} // namespace tablet_test_interfaces

// Builds small AcroForm PDFs with qpdf, one page per addPage(), fields written as PDF dictionary text.
// A field without kids is its own widget; kids are widgets (or named sub-fields) under it.
class PdfFixture {
public:
    PdfFixture() {
        m_pdf.emptyPDF();
        m_acroForm = m_pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Fields [] >>"));
        m_pdf.getRoot().replaceKey("/AcroForm", m_acroForm);
        addPage();
    }

    void addPage() {
        QPDFObjectHandle page = m_pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] /Resources << >> /Annots [] >>"));
        m_pdf.addPage(page, false);
        m_page = page;
    }

    // Adds a top-level field; returns its object so a test can adjust it.
    QPDFObjectHandle addField(const std::string& dictionary, const std::vector<std::string>& kids = {}) {
        QPDFObjectHandle field = m_pdf.makeIndirectObject(QPDFObjectHandle::parse(dictionary));
        m_acroForm.getKey("/Fields").appendItem(field);
        if (kids.empty()) {
            makeWidget(field);
            return field;
        }
        QPDFObjectHandle kidArray = QPDFObjectHandle::newArray();
        for (const auto& kidText : kids) {
            QPDFObjectHandle kid = m_pdf.makeIndirectObject(QPDFObjectHandle::parse(kidText));
            kid.replaceKey("/Parent", field);
            kidArray.appendItem(kid);
            makeWidget(kid);
        }
        field.replaceKey("/Kids", kidArray);
        return field;
    }

    QPDFObjectHandle acroForm() { return m_acroForm; }
    QPDF& document() { return m_pdf; }

    QByteArray bytes() { return writeQpdf(m_pdf); }

private:
    void makeWidget(QPDFObjectHandle widget) {
        if (!widget.hasKey("/Subtype"))
            widget.replaceKey("/Subtype", QPDFObjectHandle::newName("/Widget"));
        if (!widget.hasKey("/Type"))
            widget.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
        if (!widget.hasKey("/Rect")) {
            const int top = 800 - 30 * m_widgets++;
            widget.replaceKey("/Rect", QPDFObjectHandle::parse("[50 " + std::to_string(top - 20) + " 300 " +
                                                               std::to_string(top) + "]"));
        }
        widget.replaceKey("/P", m_page);
        m_page.getKey("/Annots").appendItem(widget);
    }

    QPDF m_pdf;
    QPDFObjectHandle m_acroForm;
    QPDFObjectHandle m_page;
    int m_widgets = 0;
};

// The fully read qpdf document of some bytes, for looking at what a step wrote.
inline std::shared_ptr<QPDF> reopen(const QByteArray& bytes) {
    return openQpdf(bytes);
}

// The values of a PDF's fields by name, read as the run reads them back.
inline QMap<QString, QString> fieldValues(const QByteArray& pdf) {
    QMap<QString, QString> values;
    for (const auto& field : PdfFieldReader::read(pdf))
        values.insert(field.name, field.value);
    return values;
}

inline QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// A form as a patient completes it: the named text fields get the texts (by poppler, as a viewer would).
inline QByteArray completed(const QByteArray& pdf, const QMap<QString, QString>& texts) {
    return PdfFormFiller::fillTextFields(PdfPrepass::prepare(pdf), [&](const PdfFieldInfo& field) {
        return texts.contains(field.name) ? std::optional<QString>(texts.value(field.name)) : std::nullopt;
    });
}

// The screen that started the run: records its messages and answers the ask dialog from a script.
class RecordingRunContext final : public run::FormRunContext {
public:
    bool shown = true;
    QStringList messages;
    QList<Tone> tones;
    QStringList prompts;
    QList<std::optional<QString>> answers;

    bool isOpen() const override { return shown; }
    void showMessage(const QString& text, Tone tone, int) override {
        messages << text;
        tones << tone;
    }
    QCoro::Task<std::optional<QString>> askString(QString prompt) override {
        prompts << prompt;
        if (answers.isEmpty())
            co_return std::nullopt;
        co_return answers.takeFirst();
    }
};

// The desktop's PDF viewer: records what it opened and, when told to, saves a completed form over the
// opened file the way a viewer that saves in place does (a later modification time).
class SavingViewer final : public platform::UrlLauncher {
public:
    QStringList opened;
    std::function<QByteArray(const QByteArray&)> save; // the saved file from the opened one; none: not saved
    bool installed = true;                             // false: the desktop has no PDF viewer
    bool openUrl(const QUrl& url) override {
        if (!installed)
            return false;
        const QString path = url.toLocalFile();
        opened << path;
        if (save) {
            writeAll(path, save(readAll(path)));
            QFile file(path);
            file.open(QIODevice::ReadWrite);
            file.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
        }
        return true;
    }
};

// No tablet takes jobs: a run that never chose one does not reach it.
class NoTabletJobs final : public tablet::TabletJobs {
public:
    std::shared_ptr<tablet::PendingTabletJob> registerJob(const QString&, const QString&,
                                                          const QString&) override {
        return nullptr;
    }
    void cancelJob(const QString&) override {}
    void unregisterJob(const QString&) override {}
};

// What a test sets before it runs the form: the run's services and the job's choices.
struct FormRunSetUp {
    bool pcOnly = false;
    std::optional<QString> tabletId;
    core::SecretStore* secrets = nullptr;
    FormsConfigStore::Locations configLocations;
    std::shared_ptr<const platform::NetworkInterfaces> interfaces;
    std::shared_ptr<platform::ProcessRunner> processes;
    std::shared_ptr<platform::UrlLauncher> opener;
    std::shared_ptr<platform::FileWorker> files;
    std::shared_ptr<const platform::Clock> clock;
    run::FormRunTimings timings;
};

// A base folder, config.json in the application-support folder, templates beside it, and the run's
// options with short waits.
class FormRunTest : public vexo::test::LoggedTest {
protected:
    static constexpr qint64 kStart = 1767261600000; // the run's start: its file names carry it

    void SetUp() override {
        vexo::test::LoggedTest::SetUp();
        m_settings = std::make_unique<core::CoreSettingsController>(m_paths.paths(), m_secrets,
                                                                    std::make_shared<platform::FileWorker>(),
                                                                    logger(core::kSystemModule));
        m_options.secrets = &m_secrets;
        // config.json in the application-support folder, as a configured forms folder; the base
        // folder stands for the program's own folder, where the templates are looked for last.
        m_options.configLocations.configFolder = m_paths.paths().appSupport;
        m_options.configLocations.appSupport = baseFolder();
        m_options.interfaces = m_interfaces;
        m_options.processes = m_processes;
        m_options.opener = m_viewer;
        m_options.files = m_files;
        m_options.clock = m_clock;
        m_options.timings.archiveRetry = std::chrono::milliseconds(20);
        m_options.timings.cancelPoll = std::chrono::milliseconds(10);
        m_options.timings.tabletLimit = std::chrono::milliseconds(400);
        m_options.timings.sharedFolderInterval = std::chrono::milliseconds(15);
        m_options.timings.sharedFolderLooks = 200;
        m_options.timings.viewerInterval = std::chrono::milliseconds(10);
        m_options.timings.viewerLooks = 100;
        m_patient.id = QStringLiteral("4711");
        m_patient.lastName = QStringLiteral("Müller");
        m_patient.firstName = QStringLiteral("Jürgen");
        m_patient.dob = QStringLiteral("1970-03-04");
    }

    QString appSupport() const { return m_paths.paths().appSupport; }
    QString baseFolder() const { return QDir(m_paths.root()).filePath(QStringLiteral("base")); }
    QString archiveDir() const { return QDir(baseFolder()).filePath(QStringLiteral("archiv")); }
    QString templatePath(const QString& key) const {
        return QDir(appSupport()).filePath(QStringLiteral("pdf_templates/") + key + QStringLiteral(".pdf"));
    }
    QString workingFile(const QString& key) const {
        return QDir(archiveDir())
            .filePath(key + QStringLiteral("_temp_") + QString::number(kStart) + QStringLiteral(".pdf"));
    }
    void writeConfig(const nlohmann::ordered_json& config) {
        writeAll(QDir(appSupport()).filePath(QStringLiteral("config.json")),
                 QByteArray::fromStdString(config.dump(4)));
    }

    // A one-page form: names, birth date, a phone field, a score to enter, a check box, a radio group
    // and a combo box.
    static QByteArray anamneseTemplate() {
        PdfFixture fixture;
        fixture.addField("<< /FT /Tx /T (Nachname) /DA (/Helv 10 Tf 0 g) >>");
        fixture.addField("<< /FT /Tx /T (Vorname) /DA (/Helv 10 Tf 0 g) >>");
        fixture.addField("<< /FT /Tx /T (Geburtsdatum) /DA (/Helv 10 Tf 0 g) >>");
        fixture.addField("<< /FT /Tx /T (Handynummer) /DA (/Helv 10 Tf 0 g) /V (Vorlage) >>");
        fixture.addField("<< /FT /Tx /T (Summe) /DA (/Helv 10 Tf 0 g) /V (17) >>");
        fixture.addField("<< /FT /Btn /T (Raucher) /V /Yes /AS /Yes >>");
        fixture.addField("<< /FT /Btn /Ff 32768 /T (Schmerz) /V /1 /Opt [(leicht) (stark)] >>",
                         {"<< /AS /Off >>", "<< /AS /1 >>"});
        fixture.addField("<< /FT /Ch /Ff 131072 /T (Versicherung) /V (privat) /Opt [(gesetzlich) (privat)] "
                         "/DA (/Helv 10 Tf 0 g) >>");
        return fixture.bytes();
    }

    static nlohmann::ordered_json anamneseConfig() {
        return {{"print_only", false},
                {"results", 3},
                {"custom_name", "Anamnese"},
                {"akten_format", "Summe {Ergebnis1}, Raucher {Ergebnis2}, Schmerz {Ergebnis3}"},
                {"mapping_last_name", "Nachname"},
                {"mapping_first_name", "Vorname"},
                {"mapping_dob", "Geburtsdatum"},
                {"mapping_phones",
                 nlohmann::ordered_json::array({{{"pdfFieldName", "Handynummer"}, {"category", "Mobil"}}})},
                {"formulas",
                 nlohmann::ordered_json::array({{{"expression", "[a]+[b]"}, {"targetField", "Summe"}}})},
                {"export_fields", {"Summe", "Raucher", "Schmerz"}}};
    }

    std::optional<fhir::VexoformResult> runForm(const QString& key) {
        const FormRunSetUp& o = m_options;
        const FormsConfigStore::Locations where = o.configLocations;
        FormsConfigStore store(
            o.files, [where]() { return where; }, m_log);
        run::FormRun formRun(*m_tabletJobs, *m_settings, store, o.secrets, o.interfaces, o.processes,
                             o.opener, o.files, o.clock, o.timings, m_log);
        run::FormRun::Job job;
        job.formKey = key;
        job.baseFolder = baseFolder();
        job.patient = m_patient;
        job.context = m_context;
        job.pcOnly = o.pcOnly;
        job.tabletId = o.pcOnly ? std::nullopt : o.tabletId;
        // Follows m_cancelled, which the test owns for as long as the run.
        job.cancelled = std::shared_ptr<const bool>(std::shared_ptr<const bool>(), &m_cancelled);
        return vexo::test::runSync(formRun.run(std::move(job)));
    }

    vexo::test::MemorySecretStore m_secrets;
    std::unique_ptr<core::CoreSettingsController> m_settings;
    std::shared_ptr<RecordingRunContext> m_context = std::make_shared<RecordingRunContext>();
    std::shared_ptr<tablet_test_interfaces::Empty> m_interfaces =
        std::make_shared<tablet_test_interfaces::Empty>();
    std::shared_ptr<vexo::test::FakeProcessRunner> m_processes =
        std::make_shared<vexo::test::FakeProcessRunner>();
    std::shared_ptr<SavingViewer> m_viewer = std::make_shared<SavingViewer>();
    std::shared_ptr<platform::FileWorker> m_files = std::make_shared<platform::FileWorker>();
    std::shared_ptr<vexo::test::FixedClock> m_clock =
        std::make_shared<vexo::test::FixedClock>(QDateTime::fromMSecsSinceEpoch(kStart));
    FormRunSetUp m_options;
    NoTabletJobs m_noTablets;
    tablet::TabletJobs* m_tabletJobs = &m_noTablets; // where the run registers its tablet jobs
    core::Logger m_log = logger("Vexoforms");
    fhir::VexoformPatientFields m_patient;
    bool m_cancelled = false;
};

} // namespace vexo::forms::pdf::test
