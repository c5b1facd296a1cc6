#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>

#include "core/core_settings_controller.h"
#include "core/database/patient_db_controller.h"
#include "modules/documents/doku_actions.h"
#include "modules/documents/vexo_docs_controller.h"
#include "platform/file_worker.h"
#include "support/phone_docs_dialogs.h"
#include "support/test_helpers.h"

namespace vexo::documents {
namespace {

using platform::runSync;

class DocsActionsTest : public test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        m_settings = std::make_unique<core::CoreSettingsController>(m_paths.paths(), m_secrets);
        runSync(m_settings->load());
        runSync(m_settings->update([this](core::CoreSettings& v) {
            v.gdt_import_dir = QDir(m_paths.root()).filePath(QStringLiteral("gdt"));
        }));
        m_patients = std::make_unique<core::PatientDbController>(m_paths.paths());
        runSync(m_patients->init(QString()));
        m_docs =
            std::make_unique<VexoDocsController>(m_paths.paths(), std::make_shared<platform::FileWorker>());
        runSync(m_docs->initialize());
        m_screen = std::make_unique<QWidget>();
        m_context.screen = m_screen.get();
        m_context.dialogs = &m_dialogs;
        m_context.patients = m_patients.get();
        m_context.settings = m_settings.get();
        m_context.notify = [this](const QString& text, core::MessageBar::Kind, int) {
            m_messages << text;
        };
        m_dialogs.real << QStringLiteral("gdtIdDialog");
    }
    // The GDT hand-over of these files; each real id dialog that opens has its file noted and gets
    // m_typedId typed and exported, or is cancelled without one.
    int exportToGdt(const QStringList& names) {
        int done = 0;
        QCoro::Task<> exporting = DokuActions::exportToGdt(m_context, *m_docs, QStringLiteral("Anna"), names,
                                                           [&done]() { ++done; });
        while (QDialog* prompt = test::dialogOrEnd(exporting, QStringLiteral("gdtIdDialog"))) {
            for (const QLabel* label : prompt->findChildren<QLabel*>())
                if (label->text().startsWith(QStringLiteral("Datei: ")))
                    m_askedFor << label->text().section(QLatin1Char('\n'), 0, 0).mid(7);
            if (m_typedId) {
                prompt->findChild<QLineEdit*>(QStringLiteral("gdtIdField"))->setText(*m_typedId);
                EXPECT_TRUE(test::press(prompt, QStringLiteral("gdtIdExportButton")));
            } else {
                EXPECT_TRUE(test::press(prompt, QStringLiteral("gdtIdCancelButton")));
            }
        }
        runSync(std::move(exporting));
        return done;
    }
    void put(const QString& name, const QByteArray& bytes = "%PDF") {
        QFile file(QDir(m_docs->settings().arztFolder).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray meta(const QString& name) {
        QFile file(QDir(m_docs->settings().arztFolder).filePath(name + QStringLiteral(".meta")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    QStringList gdtFiles() const { return QDir(m_settings->values().gdt_import_dir).entryList(QDir::Files); }

    test::MemorySecretStore m_secrets;
    test::FakeDialogService m_dialogs;
    std::unique_ptr<core::CoreSettingsController> m_settings;
    std::unique_ptr<core::PatientDbController> m_patients;
    std::unique_ptr<VexoDocsController> m_docs;
    std::unique_ptr<QWidget> m_screen;
    DokuActionContext m_context;
    QStringList m_messages;
    QStringList m_askedFor;
    std::optional<QString> m_typedId;
};

// Only a document without a patient id asks for one; a cancelled question skips the document.
TEST_F(DocsActionsTest, GdtAsksForAMissingIdOnly) {
    put(QStringLiteral("Ohne_Id.pdf"));
    put(QStringLiteral("Mit_Id.pdf"));
    put(QStringLiteral("Mit_Id.pdf.meta"), R"({"patientId":"7"})");
    runSync(m_docs->refreshFiles());
    m_typedId = std::nullopt;
    EXPECT_EQ(exportToGdt({QStringLiteral("Ohne_Id.pdf"), QStringLiteral("Mit_Id.pdf")}), 1);
    EXPECT_EQ(m_askedFor, QStringList{QStringLiteral("Ohne_Id.pdf")});
    EXPECT_EQ(gdtFiles().size(), 1);

    m_typedId = QStringLiteral(" 42 ");
    EXPECT_EQ(exportToGdt({QStringLiteral("Ohne_Id.pdf")}), 1);
    EXPECT_EQ(gdtFiles().size(), 2);
    EXPECT_TRUE(logLines(QStringLiteral("VexoDocs"))
                    .contains(QStringLiteral("Anna|GDT Export: Ohne_Id.pdf für Pat-ID 42 gesendet.")));
}

// An exact match is assigned at once; a partial one only after a yes, and a no is not asked again.
TEST_F(DocsActionsTest, AutomaticAssignmentExactAndPartial) {
    runSync(m_patients->savePatient({QStringLiteral("42"),
                                     QStringLiteral("Anna"),
                                     QStringLiteral("Muster"),
                                     QStringLiteral("01.02.1980"),
                                     {},
                                     {}}));
    runSync(m_patients->savePatient({QStringLiteral("43"),
                                     QStringLiteral("Berta"),
                                     QStringLiteral("Beispiel"),
                                     QStringLiteral("03.04.1970"),
                                     {},
                                     {}}));
    put(QStringLiteral("Muster_Anna_01.02.1980_Befund.pdf"));
    put(QStringLiteral("Beispiel_Berta_05.06.1971_Brief.pdf"));
    runSync(m_docs->refreshFiles());
    m_dialogs.answers = {false};
    runSync(DokuActions::checkForPatientMatches(m_context, *m_docs, QStringLiteral("Anna")));
    EXPECT_EQ(meta(QStringLiteral("Muster_Anna_01.02.1980_Befund.pdf")),
              R"({"patientId":"42","lastName":"Muster","firstName":"Anna","dob":"01.02.1980"})");
    EXPECT_EQ(meta(QStringLiteral("Beispiel_Berta_05.06.1971_Brief.pdf")), "<missing>");
    ASSERT_EQ(m_dialogs.asked.size(), 1);
    EXPECT_EQ(m_dialogs.asked.front().title, "Patient zuordnen?");
    EXPECT_TRUE(m_dialogs.asked.front().text.contains("(ID: 43)?"));
    EXPECT_TRUE(m_messages.contains(
        QStringLiteral("Patienten-ID für Muster_Anna_01.02.1980_Befund.pdf automatisch zugeordnet: 42")));

    runSync(DokuActions::checkForPatientMatches(m_context, *m_docs, QStringLiteral("Anna")));
    EXPECT_EQ(m_dialogs.asked.size(), 1);
}

TEST_F(DocsActionsTest, DeleteOnlyAfterConfirmation) {
    put(QStringLiteral("Brief.pdf"));
    runSync(m_docs->refreshFiles());
    m_dialogs.answers = {false, true};
    int done = 0;
    runSync(DokuActions::deleteFiles(m_context, *m_docs, QStringLiteral("Anna"),
                                     {QStringLiteral("Brief.pdf")}, [&done]() { ++done; }));
    EXPECT_EQ(m_docs->files().size(), 1u);
    EXPECT_EQ(m_dialogs.asked.front().text, "1 Datei(en) löschen?");
    runSync(DokuActions::deleteFiles(m_context, *m_docs, QStringLiteral("Anna"),
                                     {QStringLiteral("Brief.pdf")}, [&done]() { ++done; }));
    EXPECT_TRUE(m_docs->files().empty());
    EXPECT_EQ(done, 1);
}

} // namespace
} // namespace vexo::documents
