/*
 * Builds a JSON device definition from the core settings and saves it in the export folder. The
 * folders and the program path are settled first, then the whole document is turned into bytes,
 * and only the writing runs on the file worker. A failure while writing becomes an outcome with a
 * message for the user instead of an exception, so the caller tells the two results apart by the
 * flag.
 */
#include "core/gdt/t2med_device_definition.h"

#include <QDir>
#include <QFileInfo>

#include "platform/app_error.h"

namespace vexo::gdt {

using Json = nlohmann::ordered_json;

Json t2medDeviceDefinition(const core::CoreSettings& settings, const QString& importDir,
                           const QString& exportDir, const QString& program) {
    // ordered_json keeps keys in the order of insertion, so the order of these assignments is the
    // order in the file.
    Json gdt = Json::object();
    // The two roles are crossed on purpose of the format's fields: gdt_sender, which
    // GdtAnswerRecord writes as sender in 8316, fills gdtId, while gdt_receiver fills gdtAbsender.
    gdt["gdtId"] = settings.gdt_sender.toStdString();
    gdt["gdtAbsender"] = settings.gdt_receiver.toStdString();
    gdt["gdtKuerzel"] = "IMPO";
    gdt["geraetVerfahren"] = settings.gdt_procedure.toStdString();
    gdt["testIdent"] = "";
    // The same setting chooses the encoding in encodeString. A definition exported before the
    // setting changes still names the old value.
    gdt["zeichensatz"] = settings.gdt_encoding.toStdString();
    gdt["betriebsmodus"] = 3;
    gdt["anzeigeZeitpunkt"] = 1;
    gdt["einzelverarbeitung"] = false;
    // Has to match the names writeGdtFile gives, such as GDTIMP_0420514070325.GDT or the same with
    // _1; the TEMP_ files do not match it. Change the two together.
    gdt["abweichendeImportdatei"] = "GDTIMP*.GDT";
    gdt["abweichendeExportdatei"] = "GDTEXP.GDT";
    gdt["langzeitmessung"] = false;
    gdt["serienmessung"] = true;
    gdt["annahmeOhneMessauftrag"] = true;
    gdt["dezimalzeichen"] = 1;
    gdt["satzart"] = 1;
    gdt["automatischeZuordnung"] = 1;

    Json configuration = Json::object();
    configuration["name"] = "Formulare";
    configuration["serviceId"] = 0;
    configuration["eintragFachinformationstyp"] = 2;
    // This stores a copy, so gdt must be complete by now; a later change to it would not reach the
    // document. The same holds for the nested objects below.
    configuration["gdtKonfiguration"] = gdt;
    configuration["dokumenteUebernehmen"] = true;
    configuration["kurzeintragGewuenscht"] = false;
    configuration["koerpermassStrukturiertUebernehmen"] = false;
    configuration["kostentraegerIKUebertragen"] = false;
    configuration["sswUebertragen"] = false;
    configuration["telefonUebertragen"] = false;
    configuration["emailUebertragen"] = false;
    configuration["zeitpunktUebernehmen"] = false;
    configuration["messauftragGruppenweitSuchen"] = false;
    configuration["inhaltsbeschreibungUebernehmen"] = true;
    configuration["anzahlDerZeilen"] = 2;
    configuration["messergebnisPraesentationTyp"] = 1;
    configuration["freieKategorieAuswertung"] = 2;
    configuration["nachtraeglicheBefundung"] = 1;
    configuration["verwendeteMessergebnisFelder"] = Json::array();
    configuration["gruppe"] = "";

    Json station = Json::object();
    station["importverzeichnis"] = importDir.toStdString();
    station["exportverzeichnis"] = exportDir.toStdString();
    station["programm"] = program.toStdString();
    station["parameter"] = "--gdt";
    // nullptr is written as JSON null, so the key stays in the file without a value.
    station["wiederaufrufProgramm"] = nullptr;
    station["wiederaufrufParameter"] = nullptr;
    station["verwendungszweck"] = 1;
    station["separatKonfiguriert"] = false;
    station["einleseverzoegerung"] = nullptr;
    station["messgeraetVerbergen"] = false;
    station["netzwerkpfad"] = true;

    Json device = Json::object();
    device["konfiguration"] = configuration;
    device["stationZuordnung"] = station;
    Json document = Json::object();
    document["geraet"] = device;
    return document;
}

// Settings and paths are taken by value and so live in the coroutine across the co_await; the
// worker is a reference and must outlast it.
QCoro::Task<DeviceDefinitionOutcome> exportT2medConfig(platform::FileWorker& worker,
                                                       core::CoreSettings settings, QString executablePath,
                                                       QString executableDir) {
    const QDir besideProgram(executableDir);
    // An empty setting falls back to a folder beside the program: with /opt/vexo as executableDir
    // this is /opt/vexo/import. The import folder is only named in the document, while the job
    // below creates the export folder.
    const QString importDir = settings.gdt_import_dir.isEmpty()
                                  ? besideProgram.filePath(QStringLiteral("import"))
                                  : settings.gdt_import_dir;
    const QString exportDir = settings.gdt_export_dir.isEmpty()
                                  ? besideProgram.filePath(QStringLiteral("export"))
                                  : settings.gdt_export_dir;
    const QString program = QFileInfo(executablePath).absoluteFilePath();
    // Formed before the job is queued, so the worker needs neither the settings nor the JSON, just
    // the bytes and the folder.
    const QByteArray bytes =
        QByteArray::fromStdString(t2medDeviceDefinition(settings, importDir, exportDir, program).dump(2));

    auto write = [exportDir, bytes](const platform::FileLayer& files) -> QString {
        // Runs first because the export folder may not exist yet, above all when it is the
        // fallback.
        if (!files.makePath(exportDir))
            throw platform::StorageError(
                QStringLiteral("Ordner %1 konnte nicht angelegt werden").arg(exportDir));
        const QString path = QDir(exportDir).filePath(QString::fromLatin1(kDeviceDefinitionFileName));
        QString error;
        if (!files.writeAtomic(path, bytes, &error))
            throw platform::StorageError(error);
        return QFileInfo(path).absoluteFilePath();
    };
    QString failure;
    try {
        const QString written = co_await worker.run(write);
        co_return DeviceDefinitionOutcome{true, QStringLiteral("T2med Export erfolgreich: ") + written};
    } catch (const std::exception& e) {
        // Only the text is kept here; the failing outcome is formed after the handler has ended.
        failure = platform::errorText(e);
    }
    co_return DeviceDefinitionOutcome{false, QStringLiteral("Fehler beim Speichern: ") + failure};
}

} // namespace vexo::gdt
