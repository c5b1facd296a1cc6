/*
 * Drives whole form runs through runForm and checks what is left behind: the returned text, phones
 * and file, the prompts and messages put to the context, and the files in the working, archive and
 * transfer folders. A test sets its stage first, through config.json, m_viewer->save,
 * m_context->answers, m_options or the settings, and then calls runForm, which comes back when the
 * run has ended. Callbacks and timers play the patient or the tablet while runForm waits. The
 * fixture for printing puts a folder of scripts in front of PATH, and the one for the shared
 * folder names a transfer folder in the configuration; both build on FormRun.
 */
#include "modules/forms/pdf_fixture.h"

#include "platform/app_error.h"
#include "platform/process_runner.h"
#include "support/run_sync.h"

#include <QTimer>

namespace vexo::forms::pdf {
namespace {

using json = nlohmann::ordered_json;
using test::FormRunTest;
using Tone = run::FormRunContext::Tone;

// Gives the tests the form "anamnese", with its template and configuration in place. Derived
// fixtures call this SetUp first and then write a configuration of their own.
class FormRun : public FormRunTest {
protected:
    void SetUp() override {
        FormRunTest::SetUp();
        test::writeAll(templatePath(QStringLiteral("anamnese")), anamneseTemplate());
        json config = json::object();
        config["pdf_templates_dir"] = "";
        config["Anamnese"] = anamneseConfig(); // other letter case than the form key
        writeConfig(config);
    }

    // The archive path a run is expected to choose: key, underscore, start time down to the
    // millisecond. Tests can name it in advance because the run's start is kStart. The time is
    // formatted as local time, so a run that stamped UTC would miss it on most machines.
    QString archivedName(const QString& key) const {
        return QDir(archiveDir())
            .filePath(key + QLatin1Char('_') +
                      QDateTime::fromMSecsSinceEpoch(kStart).toString(QStringLiteral("yyyyMMdd_HHmmss_zzz")) +
                      QStringLiteral(".pdf"));
    }
};

TEST_F(FormRun, ViewerRoadFillsReadsBackAndArchives) {
    QMap<QString, QString> filled;
    // Plays the patient: receives the bytes the viewer was given, keeps their fields for the
    // checks below and returns the form with Summe set to 12. It writes to filled by reference, so
    // filled has to outlive runForm.
    m_viewer->save = [&](const QByteArray& opened) {
        filled = test::fieldValues(opened);
        return test::completed(opened, {{QStringLiteral("Summe"), QStringLiteral("12")}});
    };
    const auto result = runForm(QStringLiteral("anamnese"));

    // Comparing the whole list catches a second opening as well as a wrong path.
    ASSERT_EQ(m_viewer->opened, QStringList{workingFile(QStringLiteral("anamnese"))});
    EXPECT_EQ(filled.value(QStringLiteral("Nachname")), QStringLiteral("Müller"));
    EXPECT_EQ(filled.value(QStringLiteral("Vorname")), QStringLiteral("Jürgen"));
    EXPECT_EQ(filled.value(QStringLiteral("Geburtsdatum")), QStringLiteral("04.03.1970"));
    EXPECT_EQ(filled.value(QStringLiteral("Handynummer")), QStringLiteral("Vorlage")); // no number: kept
    EXPECT_EQ(filled.value(QStringLiteral("Summe")), QString()); // a formula's target is left to the patient

    ASSERT_TRUE(result);
    EXPECT_EQ(result->key, QStringLiteral("anamnese"));
    EXPECT_EQ(result->recordText, QStringLiteral("Summe 12, Raucher Ja, Schmerz stark"));
    // Phones are read back from the finished form. Handynummer still held the template's text, so
    // "Vorlage" comes out under Mobil although it is no number.
    EXPECT_EQ(result->phones,
              (fhir::PhoneNumbersByLabel{{QStringLiteral("Mobil"), QStringLiteral("Vorlage")}}));
    EXPECT_FALSE(result->printOnly);
    EXPECT_EQ(result->pdfFile, archivedName(QStringLiteral("anamnese")));
    // The archive has to hold what the patient saved, the 12, and not the form as it was before
    // the viewer opened it.
    EXPECT_EQ(test::fieldValues(test::readAll(result->pdfFile)).value(QStringLiteral("Summe")),
              QStringLiteral("12"));
    // Archiving is a move: a working file left here would be a second copy of the patient's data.
    EXPECT_FALSE(QFile::exists(workingFile(QStringLiteral("anamnese"))));
    EXPECT_TRUE(m_context->prompts.isEmpty());
}

// The form is saved without a value for Summe, so the run has to ask for it before it can build
// the record text.
TEST_F(FormRun, MissingResultIsAskedFor) {
    m_viewer->save = [](const QByteArray& opened) {
        return test::completed(opened, {});
    };
    // The answer, {Ergebnis2} \1 once the literal is unescaped, would be damaged by a careless
    // insertion: a regular expression replacement would expand \1, and another pass over the text
    // could take {Ergebnis2} for a placeholder.
    m_context->answers = {QStringLiteral("{Ergebnis2} \\1")};
    const auto result = runForm(QStringLiteral("anamnese"));
    ASSERT_TRUE(result);
    // A single prompt: Raucher and Schmerz could be read and are not asked for.
    EXPECT_EQ(m_context->prompts,
              QStringList{QStringLiteral("Ergebnis für 'Summe' konnte nicht automatisch gelesen werden.\n"
                                         "Bitte Wert manuell eingeben:")});
    // The answer goes in literally, placeholders and back-references included.
    EXPECT_EQ(result->recordText, QStringLiteral("Summe {Ergebnis2} \\1, Raucher Ja, Schmerz stark"));
}

// A null string is the answer of a prompt that was dismissed. The run then gives no result and
// archives nothing, but the working file stays, so the patient's entries are not lost.
TEST_F(FormRun, UnansweredPromptEndsTheRunWithNothing) {
    m_viewer->save = [](const QByteArray& opened) {
        return test::completed(opened, {});
    };
    m_context->answers = {QString()};
    EXPECT_FALSE(runForm(QStringLiteral("anamnese")));
    EXPECT_TRUE(QFile::exists(workingFile(QStringLiteral("anamnese"))));
    EXPECT_FALSE(QFile::exists(archivedName(QStringLiteral("anamnese"))));
}

// With the screen gone there is nobody to ask, so the missing value does not end the run as a
// dismissed prompt does. The result comes with a gap, "Summe , Raucher Ja".
TEST_F(FormRun, ClosedScreenAsksNothing) {
    m_viewer->save = [](const QByteArray& opened) {
        return test::completed(opened, {});
    };
    m_context->shown = false;
    const auto result = runForm(QStringLiteral("anamnese"));
    ASSERT_TRUE(result);
    EXPECT_TRUE(m_context->prompts.isEmpty());
    EXPECT_TRUE(m_context->messages.isEmpty());
    EXPECT_EQ(result->recordText, QStringLiteral("Summe , Raucher Ja, Schmerz stark"));
}

TEST_F(FormRun, CancelWhileTheViewerIsOpen) {
    // Fires from the event loop that turns inside runForm. 30 ms has to be late enough for the
    // viewer to have been opened, which is checked below, and early enough that the wait for a
    // saved form is not over yet.
    QTimer::singleShot(30, [this]() { m_cancelled = true; });
    EXPECT_FALSE(runForm(QStringLiteral("anamnese")));
    EXPECT_EQ(m_viewer->opened.size(), 1);
    EXPECT_TRUE(QFile::exists(workingFile(QStringLiteral("anamnese"))));
}

TEST_F(FormRun, WithoutAPdfViewerTheRunEndsAtOnceAndSaysWhereTheFormIs) {
    m_viewer->installed = false;
    m_options.timings.viewerLooks = 1000000; // a wait would outlast the test
    // Caught by hand because the message matters too. An exception of another type leaves the test
    // body and fails the test as well.
    try {
        runForm(QStringLiteral("anamnese"));
        ADD_FAILURE() << "the run waited for a viewer that never opened";
    } catch (const platform::ConfigurationError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("kein Programm zum Anzeigen von PDF-Dateien")))
            << e.message().toStdString();
        // The path is compared with the platform's separators, the way the user has to read it.
        EXPECT_TRUE(e.message().contains(QDir::toNativeSeparators(workingFile(QStringLiteral("anamnese")))));
    }
    // The message sends the user to this file, so the failed run must not clean it away.
    EXPECT_TRUE(QFile::exists(workingFile(QStringLiteral("anamnese"))));
}

// No save callback is set, so the working file never changes. Once the waiting time is over the
// run reads the form as it filled it: Raucher and Schmerz have values, Summe has none and is asked
// for, and the answer 3 goes into the text.
TEST_F(FormRun, ViewerClosedWithoutSavingReadsTheFilledFormAfterItsTime) {
    m_context->answers = {QStringLiteral("3")};
    const auto result = runForm(QStringLiteral("anamnese"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->recordText, QStringLiteral("Summe 3, Raucher Ja, Schmerz stark"));
}

TEST_F(FormRun, ArchiveMoveWithADirectoryInTheWay) {
    // A folder that is not empty holds the archive name, so it can neither be overwritten by a
    // file nor be removed like an empty folder.
    ASSERT_TRUE(QDir().mkpath(archivedName(QStringLiteral("anamnese")) + QStringLiteral("/belegt")));
    m_viewer->save = [](const QByteArray& opened) {
        return test::completed(opened, {{QStringLiteral("Summe"), QStringLiteral("1")}});
    };
    const auto result = runForm(QStringLiteral("anamnese"));
    // The form was read before it was to be archived, so a failed move costs the archive copy and
    // not the result.
    ASSERT_TRUE(result);
    // Neither rename nor copy worked: the result names the file that holds the form.
    EXPECT_EQ(result->pdfFile, workingFile(QStringLiteral("anamnese")));
    EXPECT_TRUE(QFile::exists(result->pdfFile));
}

// Three causes, two kinds of error: a template that is absent or no PDF is a StorageError, while a
// bad setting is a ConfigurationError even though the template beside it is fine.
TEST_F(FormRun, Failures) {
    EXPECT_THROW(runForm(QStringLiteral("fehlt")), platform::StorageError);

    test::writeAll(templatePath(QStringLiteral("kaputt")), "kein PDF");
    EXPECT_THROW(runForm(QStringLiteral("kaputt")), platform::StorageError);

    json config = json::object();
    // print_only holds text where a boolean belongs. It is refused, not quietly taken as false,
    // which would send the form down the wrong road.
    config["anamnese"] = json{{"print_only", "ja"}};
    writeConfig(config);
    EXPECT_THROW(runForm(QStringLiteral("anamnese")), platform::ConfigurationError);
}

TEST_F(FormRun, XfaOnlyTemplateIsRefused) {
    test::PdfFixture fixture;
    // Has to happen before bytes() writes the document out. The file stays a readable PDF, hence a
    // ConfigurationError below and not the StorageError of a broken one.
    fixture.acroForm().replaceKey("/XFA", QPDFObjectHandle::parse("[(template) (x)]"));
    test::writeAll(templatePath(QStringLiteral("xfa")), fixture.bytes());
    EXPECT_THROW(runForm(QStringLiteral("xfa")), platform::ConfigurationError);
}

TEST_F(FormRun, WithoutConfigurationConventionalNamesFill) {
    // Both the configuration and the template folder beside it go, otherwise what SetUp wrote
    // there would still count.
    QFile::remove(QDir(appSupport()).filePath(QStringLiteral("config.json")));
    QDir(QDir(appSupport()).filePath(QStringLiteral("pdf_templates"))).removeRecursively();
    test::PdfFixture fixture;
    // The name has blanks around it and a small first letter. It has to match the last name all
    // the same, while the field keeps its exact name, blanks included, as the lookup below shows.
    fixture.addField("<< /FT /Tx /T ( nachname ) /DA (/Helv 10 Tf 0 g) >>");
    fixture.addField("<< /FT /Tx /T (datum) /DA (/Helv 10 Tf 0 g) >>");
    // Without config.json beside the settings, the base folder's templates serve.
    test::writeAll(QDir(baseFolder()).filePath(QStringLiteral("pdf_templates/Schmerz_Bogen-kurz.pdf")),
                   fixture.bytes());
    QMap<QString, QString> filled;
    m_viewer->save = [&](const QByteArray& opened) {
        filled = test::fieldValues(opened);
        // Saved without any change, which is enough here: with no configuration no result is
        // missing, so nothing is asked.
        return opened;
    };
    const auto result = runForm(QStringLiteral("Schmerz_Bogen-kurz"));
    ASSERT_TRUE(result);
    EXPECT_EQ(filled.value(QStringLiteral(" nachname ")), QStringLiteral("Müller"));
    EXPECT_EQ(filled.value(QStringLiteral("datum")),
              m_clock->now().date().toString(QStringLiteral("dd.MM.yyyy")));
    // Without a configured text the record text is made from the key, with underscore and hyphen
    // turned into blanks: Schmerz_Bogen-kurz becomes "Schmerz Bogen kurz".
    EXPECT_EQ(result->recordText, QStringLiteral("Schmerz Bogen kurz"));
}

// ---- print-only forms ----

class FormRunPrint : public FormRun {
protected:
    // Sets up the print-only form "rezept" and a real process runner, so that print commands are
    // looked up on PATH and really started. The bin folder stands in front, where a script named
    // lp hides the system's own.
    void SetUp() override {
        FormRun::SetUp();
        json config = json::object();
        config["rezept"] = json{{"print_only", true}};
        writeConfig(config);
        test::writeAll(templatePath(QStringLiteral("rezept")), anamneseTemplate());
        m_bin = QDir(m_paths.root()).filePath(QStringLiteral("bin"));
        QDir().mkpath(m_bin);
        // PATH belongs to the whole test process, so the old value is kept before it is changed.
        m_oldPath = qgetenv("PATH");
        qputenv("PATH", m_bin.toLocal8Bit() + ':' + m_oldPath);
        m_options.processes = std::make_shared<platform::SystemProcessRunner>();
    }
    void TearDown() override {
        // Without this, later tests in the same process would still look for commands in this
        // test's folder. TearDown runs after a failed assertion too.
        qputenv("PATH", m_oldPath);
        FormRun::TearDown();
    }
    // A print command that records its arguments, one a line, and exits with the code.
    void fakeCommand(const QString& name, int exitCode = 0) {
        const QString path = QDir(m_bin).filePath(name);
        // %1 is the script's path and %2 its exit code. Quoting "$@" keeps an argument with a
        // blank on one line: -d, "Empfang Laser" and a file make three lines in lp.args. The line
        // on stderr is written with exit code 0 as well.
        test::writeAll(path,
                       QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"%1.args\"\necho 'lp: Drucker "
                                      "unbekannt' >&2\nexit %2\n")
                           .arg(path)
                           .arg(exitCode)
                           .toUtf8());
        // Without the execute bit the search along PATH would pass the script over and could reach
        // a real printer command.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // A command that was not started has written no .args file, so an empty list means it did not
    // run.
    QStringList argumentsOf(const QString& name) const {
        return QString::fromUtf8(test::readAll(QDir(m_bin).filePath(name + QStringLiteral(".args"))))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void setPrinting(bool direct, const QString& printer) {
        // The update is a task; waiting for it here makes sure the next runForm finds the new
        // values, and keeps the references in the lambda valid.
        vexo::test::runSync(m_settings->update([&](core::CoreSettings& s) {
            s.direct_print_enabled = direct;
            s.selected_printer = printer;
        }));
    }

    QString m_bin;
    // Kept as raw bytes, so that restoring PATH converts nothing.
    QByteArray m_oldPath;
};

// Both commands are on the path, so it is the printer name that decides for lp.
TEST_F(FormRunPrint, PrinterNameGoesToLp) {
    fakeCommand(QStringLiteral("lp"));
    fakeCommand(QStringLiteral("lpr"));
    setPrinting(true, QStringLiteral("Empfang Laser"));
    const auto result = runForm(QStringLiteral("rezept"));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->printOnly);
    EXPECT_EQ(result->recordText, QStringLiteral("Nur Druck"));
    EXPECT_EQ(result->pdfFile, archivedName(QStringLiteral("rezept")));
    // The name stays one argument despite its blank. The file is the archived one, so archiving
    // comes before printing.
    EXPECT_EQ(argumentsOf(QStringLiteral("lp")),
              (QStringList{QStringLiteral("-d"), QStringLiteral("Empfang Laser"), result->pdfFile}));
    EXPECT_TRUE(argumentsOf(QStringLiteral("lpr")).isEmpty());
    EXPECT_EQ(m_context->messages,
              QStringList{QStringLiteral("Dokument wird auf dem konfigurierten Drucker gedruckt...")});
    EXPECT_TRUE(m_viewer->opened.isEmpty());
    EXPECT_EQ(test::fieldValues(test::readAll(result->pdfFile)).value(QStringLiteral("Nachname")),
              QStringLiteral("Müller"));
}

TEST_F(FormRunPrint, WithoutPrinterNameLpr) {
    fakeCommand(QStringLiteral("lpr"));
    setPrinting(true, QString());
    const auto result = runForm(QStringLiteral("rezept"));
    ASSERT_TRUE(result);
    // Without a name there is no -d: lpr gets the file alone and the system's default printer is
    // used.
    EXPECT_EQ(argumentsOf(QStringLiteral("lpr")), QStringList{result->pdfFile});
}

// The form is already filled and archived when printing starts, so a failed print is reported as
// an error message and the result still comes back.
TEST_F(FormRunPrint, FailingOrMissingCommandStillGivesTheResult) {
    fakeCommand(QStringLiteral("lp"), 1);
    setPrinting(true, QStringLiteral("weg"));
    const auto failed = runForm(QStringLiteral("rezept"));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->recordText, QStringLiteral("Nur Druck"));
    EXPECT_EQ(m_context->tones.last(), Tone::Error);
    EXPECT_EQ(m_context->messages.last(), QStringLiteral("Drucken fehlgeschlagen: lp: Drucker unbekannt"));
    EXPECT_FALSE(
        logLines(QStringLiteral("Vexoforms")).filter(QStringLiteral("lp: Drucker unbekannt")).isEmpty());

    // No print command on the path at all: the real runner reports it without waiting.
    QFile::remove(QDir(m_bin).filePath(QStringLiteral("lp")));
    // The folder stands alone on the path here, without m_oldPath, or the system's own lp or lpr
    // would be found.
    qputenv("PATH", m_bin.toLocal8Bit());
    const auto missing = runForm(QStringLiteral("rezept"));
    qputenv("PATH", m_bin.toLocal8Bit() + ':' + m_oldPath);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->printOnly);
}

TEST_F(FormRunPrint, OpenedForPrintingWhenDirectPrintIsOff) {
    // A printer name is set although direct printing is off: the switch decides, not the name.
    setPrinting(false, QStringLiteral("Empfang Laser"));
    m_patient = {}; // test mode plays no part for print-only forms
    const auto result = runForm(QStringLiteral("rezept"));
    ASSERT_TRUE(result);
    // The viewer gets the archived file, not the working file as for a form to be filled in.
    EXPECT_EQ(m_viewer->opened, QStringList{result->pdfFile});
    EXPECT_EQ(m_context->messages,
              QStringList{QStringLiteral("Dokument wird lokal zum Drucken geöffnet...")});
}

// ---- shared transfer folder ----

class FormRunShared : public FormRun {
protected:
    void SetUp() override {
        FormRun::SetUp();
        // Two levels that do not exist yet: the run creates them when it needs the folder, and
        // tests below check or block that.
        m_transfer = QDir(m_paths.root()).filePath(QStringLiteral("transfer/tablet"));
        json config = json::object();
        // The blanks around the path have to be trimmed by the run; m_transfer holds the path
        // without them.
        config["tablet_transfer_dir"] = " " + m_transfer.toStdString() + " ";
        config["anamnese"] = anamneseConfig();
        writeConfig(config);
    }
    QString copyPath() const {
        return QDir(m_transfer).filePath(QFileInfo(workingFile(QStringLiteral("anamnese"))).fileName());
    }
    // The name under which the answer is expected. completeBaseName drops just the last suffix, so
    // a.b.pdf would be answered by a.b_done.pdf.
    QString answerPath() const {
        return QDir(m_transfer)
            .filePath(QFileInfo(workingFile(QStringLiteral("anamnese"))).completeBaseName() +
                      QStringLiteral("_done.pdf"));
    }

    QString m_transfer;
};

TEST_F(FormRunShared, PartialAnswerIsWaitedOutThenTaken) {
    // The outside party: once our copy is there, it writes half an answer, later the whole one.
    int ticks = 0;
    QTimer party;
    QObject::connect(&party, &QTimer::timeout, [&]() {
        // Ticks count from the moment the copy is there, however long the run takes to put it out.
        if (!QFile::exists(copyPath()))
            return;
        ++ticks;
        // Starts like a PDF but has no end. Reading it now would fail or lose the answer; the
        // whole form follows seven ticks, about 70 ms, later under the same name.
        if (ticks == 1)
            test::writeAll(answerPath(), "%PDF-1.7\n1 0 obj");
        if (ticks == 8) {
            test::writeAll(answerPath(), test::completed(test::readAll(copyPath()),
                                                         {{QStringLiteral("Summe"), QStringLiteral("20")}}));
            party.stop();
        }
    });
    party.start(10);
    const auto result = runForm(QStringLiteral("anamnese"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->recordText, QStringLiteral("Summe 20, Raucher Ja, Schmerz stark"));
    EXPECT_FALSE(QFile::exists(answerPath()));
    EXPECT_FALSE(QFile::exists(copyPath()));
    // Hidden files are listed too, so a temporary file with a leading dot would be noticed.
    EXPECT_TRUE(QDir(m_transfer).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(m_viewer->opened.isEmpty());
}

// After five looks the run gives up and withdraws its copy, so that no patient data stays in the
// shared folder. The working file remains.
TEST_F(FormRunShared, NoAnswerInTime) {
    m_options.timings.sharedFolderLooks = 5;
    EXPECT_FALSE(runForm(QStringLiteral("anamnese")));
    EXPECT_EQ(m_context->messages, QStringList{QStringLiteral("Timeout: Tablet hat nicht reagiert.")});
    EXPECT_FALSE(QFile::exists(copyPath()));
    EXPECT_TRUE(QFile::exists(workingFile(QStringLiteral("anamnese"))));
}

TEST_F(FormRunShared, Cancelled) {
    // Has to come before the looks run out, or the timeout message would appear and the check for
    // no messages fail.
    QTimer::singleShot(40, [this]() { m_cancelled = true; });
    EXPECT_FALSE(runForm(QStringLiteral("anamnese")));
    EXPECT_TRUE(m_context->messages.isEmpty());
    EXPECT_FALSE(QFile::exists(copyPath()));
}

TEST_F(FormRunShared, PcOnlyIgnoresTheFolder) {
    m_options.pcOnly = true;
    m_viewer->save = [](const QByteArray& opened) {
        return test::completed(opened, {{QStringLiteral("Summe"), QStringLiteral("5")}});
    };
    ASSERT_TRUE(runForm(QStringLiteral("anamnese")));
    // The folder is not even created, so the setting is passed over before anything is prepared.
    EXPECT_FALSE(QDir(m_transfer).exists());
    EXPECT_EQ(m_viewer->opened.size(), 1);
}

TEST_F(FormRunShared, UnusableFolderFallsBackToTheViewer) {
    // A plain file takes the place of the parent folder, so transfer/tablet cannot be created. The
    // run turns to the viewer without a message.
    test::writeAll(QDir(m_paths.root()).filePath(QStringLiteral("transfer")), "eine Datei im Weg");
    m_viewer->save = [](const QByteArray& opened) {
        return test::completed(opened, {{QStringLiteral("Summe"), QStringLiteral("5")}});
    };
    const auto result = runForm(QStringLiteral("anamnese"));
    ASSERT_TRUE(result);
    EXPECT_EQ(m_viewer->opened.size(), 1);
    EXPECT_TRUE(m_context->messages.isEmpty());
}

} // namespace
} // namespace vexo::forms::pdf
