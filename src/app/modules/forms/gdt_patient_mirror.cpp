/*
 * Copies the patient of a GDT request into the PostgreSQL mirror in three awaited steps: connect,
 * create the table if needed, upsert the patient. Each step needs the one before it. An exception
 * from one of them ends as a single warning here, so the caller's await still returns normally.
 */
#include "modules/forms/gdt_patient_mirror.h"

#include "core/core_logs.h"
#include "core/core_settings_controller.h"
#include "core/database_service.h"
#include "platform/app_error.h"

namespace vexo::forms {
namespace {

// A field the request does not carry gives an empty string, so the upsert may get empty values.
QString field(const gdt::GdtFieldMap& fields, const char* id) {
    return fields.value(QString::fromLatin1(id));
}

} // namespace

QCoro::Task<> mirrorGdtPatient(core::CoreSettingsController& settings, core::DatabaseService& mirror,
                               gdt::GdtFieldMap fields, core::Logger log) {
    // The mirror and the settings outlive the module; the request that asked may not.
    const core::CoreSettings& s = settings.values();
    // Copied before the first await, so a settings change during the connection attempt cannot
    // alter this run.
    const QString host = s.pg_host;
    const int port = s.pg_port;
    const QString database = s.pg_database;
    const QString user = s.pg_user;
    const QString password = settings.pgPassword();
    try {
        QCoro::Task<core::DatabaseService::Connection> connecting = mirror.getConnection(
            host, port, database, user, password, log.forModule(QString::fromLatin1(core::kSystemModule)));
        const core::DatabaseService::Connection connection = co_await std::move(connecting);
        // No connection without an exception: the patient is left out, and nothing is logged here.
        if (!connection)
            co_return;
        QCoro::Task<> creating = mirror.createTableIfNotExists(connection);
        co_await std::move(creating);
        QCoro::Task<> upserting =
            mirror.upsertPatient(connection, field(fields, "3000"), field(fields, "3101"),
                                 field(fields, "3102"), field(fields, "3103"));
        co_await std::move(upserting);
    } catch (const std::exception& e) {
        log.warn(QStringLiteral("Fehler beim Speichern in PG: ") + platform::errorText(e));
    }
}

} // namespace vexo::forms
