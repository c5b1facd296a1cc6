/*
 * Exports the device definition for the practice system through the file worker and checks the
 * JSON that lands on disk. The export hands back a task whose outcome carries a success flag and a
 * message, and a failed write arrives there too instead of as an exception. One test blocks the
 * worker to prove that nothing is written from the calling thread, then compares the complete
 * text; the other leaves both folders unset and afterwards puts an obstacle in the file's place.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSemaphore>

#include <nlohmann/json.hpp>

#include "core/gdt/t2med_device_definition.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

namespace vexo::test {
namespace {

using test::runSync;

// Only written into the definition as text. The fallback folders come from the executable folder,
// which is passed separately.
const QString kExecutable = QStringLiteral("/opt/vexooffice/bin/vexooffice");

class DeviceDefinitionTest : public LoggedTest {
protected:
    // Sender and receiver differ so that a mix-up shows: the sender ends up in gdtId and the
    // receiver in gdtAbsender. The export folder lies below the test's own root because it is
    // really written to, while the import folder is only named.
    core::CoreSettings fixedSettings() const {
        core::CoreSettings s;
        s.gdt_import_dir = QStringLiteral("/praxis/GDT/Import");
        s.gdt_export_dir = exportDir();
        s.gdt_sender = QStringLiteral("VEXO1");
        s.gdt_receiver = QStringLiteral("T2MED");
        s.gdt_encoding = QStringLiteral("2");
        return s;
    }
    QString exportDir() const { return QDir(m_paths.root()).filePath(QStringLiteral("gdt/Export")); }

    platform::FileWorker m_worker;
};

TEST_F(DeviceDefinitionTest, IsWrittenIntoTheExportFolderByTheWorker) {
    // The worker is held up: the export must wait for it rather than write from the calling thread.
    QSemaphore release;
    // Occupies the worker until release() below. The job holds a reference to the local semaphore,
    // so the checks in between must not leave the test: a return before the release would keep the
    // job waiting on a semaphore that is gone.
    m_worker.post([&release]() { release.acquire(); });
    auto exporting =
        gdt::exportT2medConfig(m_worker, fixedSettings(), kExecutable, m_paths.paths().executableDir);
    const QString path = QDir(exportDir()).filePath(QStringLiteral("t2med_geraet_formulare.json"));
    // Gives events already queued on this thread a chance to run, so a write put off to the event
    // loop would be noticed as well.
    QCoreApplication::processEvents();
    EXPECT_FALSE(exporting.isReady());
    EXPECT_FALSE(QFile::exists(path));
    release.release();

    const auto outcome = runSync(std::move(exporting));
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.message, QStringLiteral("T2med Export erfolgreich: ") + path);

    // Compared as text, so key order, the indent of two blanks and the missing line break at the
    // end all count. %1 takes the export folder, which lies below the test's root and cannot be
    // written out here.
    const QString expected = QStringLiteral(R"({
  "geraet": {
    "konfiguration": {
      "name": "Formulare",
      "serviceId": 0,
      "eintragFachinformationstyp": 2,
      "gdtKonfiguration": {
        "gdtId": "VEXO1",
        "gdtAbsender": "T2MED",
        "gdtKuerzel": "IMPO",
        "geraetVerfahren": "ALLG00",
        "testIdent": "",
        "zeichensatz": "2",
        "betriebsmodus": 3,
        "anzeigeZeitpunkt": 1,
        "einzelverarbeitung": false,
        "abweichendeImportdatei": "GDTIMP*.GDT",
        "abweichendeExportdatei": "GDTEXP.GDT",
        "langzeitmessung": false,
        "serienmessung": true,
        "annahmeOhneMessauftrag": true,
        "dezimalzeichen": 1,
        "satzart": 1,
        "automatischeZuordnung": 1
      },
      "dokumenteUebernehmen": true,
      "kurzeintragGewuenscht": false,
      "koerpermassStrukturiertUebernehmen": false,
      "kostentraegerIKUebertragen": false,
      "sswUebertragen": false,
      "telefonUebertragen": false,
      "emailUebertragen": false,
      "zeitpunktUebernehmen": false,
      "messauftragGruppenweitSuchen": false,
      "inhaltsbeschreibungUebernehmen": true,
      "anzahlDerZeilen": 2,
      "messergebnisPraesentationTyp": 1,
      "freieKategorieAuswertung": 2,
      "nachtraeglicheBefundung": 1,
      "verwendeteMessergebnisFelder": [],
      "gruppe": ""
    },
    "stationZuordnung": {
      "importverzeichnis": "/praxis/GDT/Import",
      "exportverzeichnis": "%1",
      "programm": "/opt/vexooffice/bin/vexooffice",
      "parameter": "--gdt",
      "wiederaufrufProgramm": null,
      "wiederaufrufParameter": null,
      "verwendungszweck": 1,
      "separatKonfiguriert": false,
      "einleseverzoegerung": null,
      "messgeraetVerbergen": false,
      "netzwerkpfad": true
    }
  }
})")
                                 .arg(exportDir());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), expected);
}

TEST_F(DeviceDefinitionTest, FallsBackBesideTheExecutableAndReportsFailures) {
    core::CoreSettings settings = fixedSettings();
    // With both folders empty, import and export are taken to lie beside the executable.
    settings.gdt_import_dir.clear();
    settings.gdt_export_dir.clear();
    const QDir bin(m_paths.paths().executableDir);
    const auto outcome =
        runSync(gdt::exportT2medConfig(m_worker, settings, kExecutable, m_paths.paths().executableDir));
    ASSERT_TRUE(outcome.ok) << outcome.message.toStdString();
    QFile file(bin.filePath(QStringLiteral("export/t2med_geraet_formulare.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto parsed = nlohmann::ordered_json::parse(file.readAll().toStdString());
    EXPECT_EQ(parsed["geraet"]["stationZuordnung"]["importverzeichnis"],
              bin.filePath("import").toStdString());
    // The import folder is only named in the definition and not created, unlike the export folder,
    // which has to exist for the file.
    EXPECT_FALSE(QFile::exists(bin.filePath(QStringLiteral("import"))));

    file.close();
    // The file has to go first, since no folder can be made under a name that is taken. The folder
    // then makes the next write fail, and the failure must come back in the outcome.
    ASSERT_TRUE(file.remove());
    ASSERT_TRUE(QDir().mkpath(file.fileName())); // a folder where the file should go
    const auto failed =
        runSync(gdt::exportT2medConfig(m_worker, settings, kExecutable, m_paths.paths().executableDir));
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(failed.message.startsWith(QStringLiteral("Fehler beim Speichern: ")))
        << failed.message.toStdString();
}

} // namespace
} // namespace vexo::test
