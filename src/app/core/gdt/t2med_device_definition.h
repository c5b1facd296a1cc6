#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include "core/core_settings.h"
#include "platform/coro.h"
#include "platform/file_worker.h"

// The device definition file for the practice system T2med, which imports it as the description of
// a GDT device: the program to start with "--gdt", the two GDT folders and the GDT file names.
namespace vexo::gdt {

inline constexpr const char* kDeviceDefinitionFileName = "t2med_geraet_formulare.json";

// The outcome of an export, as the message the calling screen shows.
struct DeviceDefinitionOutcome {
    bool ok = false;
    QString message;
};

// The document for the given folders and program path, with the identifiers of the settings.
nlohmann::ordered_json t2medDeviceDefinition(const core::CoreSettings& settings, const QString& importDir,
                                             const QString& exportDir, const QString& program);

// Writes t2med_geraet_formulare.json into the GDT export folder (gdt_export_dir, else "export" beside
// the executable; the import folder likewise with "import"), creating the folder. The folder is often
// a network share, so everything touching it runs on the worker. Never fails: a failure comes back
// as "Fehler beim Speichern: " and the error.
QCoro::Task<DeviceDefinitionOutcome> exportT2medConfig(platform::FileWorker& worker,
                                                       core::CoreSettings settings, QString executablePath,
                                                       QString executableDir);

} // namespace vexo::gdt
