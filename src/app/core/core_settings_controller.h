#pragma once

#include <memory>

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include "core/secret_store.h"
#include "platform/app_paths.h"
#include "platform/coro.h"
#include "platform/one_shot.h"
#include "platform/process_runner.h"

namespace vexo::core {

// The settings the whole program shares, kept in core.settings.json in the application-support
// folder; the FHIR client secret, the FHIR tokens and the PostgreSQL password live in the secure
// store instead. Readers use the fields directly; writers set fields and call save(). The fields
// carry the names of their keys in the file.
class CoreSettingsController : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kFileName = "core.settings.json";
    static constexpr const char* kDeviceDefinitionFileName = "t2med_geraet_formulare.json";
    static constexpr const char* kClientSecretKey = "t2med_fhir_client_secret";
    static constexpr const char* kAccessTokenKey = "t2med_fhir_access_token";
    static constexpr const char* kRefreshTokenKey = "t2med_fhir_refresh_token";
    // Kept by earlier versions; removed at every load.
    static constexpr const char* kLegacyApiKeyKey = "t2med_fhir_api_key";
    static constexpr const char* kPgPasswordKey = "vexooffice_pg_password";
    static constexpr const char* kDefaultFhirUrlTemplate =
        "http://127.0.0.1:45124/fhir-context?kontextId=${kontextId}&fhirBasisUrl=${fhirBasisUrl}"
        "&oAuthToken=${oAuthToken}";
    static constexpr int kMinFontSizeStep = -4;
    static constexpr int kMaxFontSizeStep = 4;

    // What the platform tells about the running program.
    struct ProgramInfo {
        QString version;        // e.g. "2.4.1"
        QString executablePath; // absolute path of the running program
        static ProgramInfo current();
    };

    // The outcome of writing the device definition, as the message the calling screen shows.
    struct ExportOutcome {
        bool ok = false;
        QString message;
    };

    CoreSettingsController(platform::AppPaths paths, SecretStore& store, platform::ProcessRunner& processes,
                           ProgramInfo program = ProgramInfo::current(), QObject* parent = nullptr);
    ~CoreSettingsController() override;

    // Fills the fields from the secure store, the program information and the settings file.
    // Only a failing secure store fails it; a missing or broken file leaves the defaults.
    QCoro::Task<> load();
    // Writes the whole file and the secrets, then notifies. Saves run one after the other, each
    // with the values current when its turn comes; the file is replaced atomically.
    QCoro::Task<> save();
    // The access token is always stored; an empty refresh token leaves the stored one alone.
    QCoro::Task<> setFhirTokens(QString accessToken, QString refreshToken);

    // "varodozed", "email", "doku" or "vexoforms"; any other text flips nothing. Saves in the background.
    void toggleModule(const QString& module);
    // Stores the step limited to -4..4, notifies at once and saves in the background.
    void setFontSize(int step);
    // The program's text scale; the step is limited here as well, since the file may hold any number.
    double textScale() const;

    // Keys patients, users, logs, emails, config, pipeline: the setting, else custom_db_path, else
    // the application-support folder; as stored, nothing appended.
    QMap<QString, QString> getResolvedDatabasePaths() const;
    // Printer names from "lpstat -a"; empty when none are found or the command fails.
    QCoro::Task<QStringList> getSystemPrinters();
    // There is no update source: always false.
    QCoro::Task<bool> checkForUpdates(bool silent);
    // Writes the practice system's device definition into the GDT export folder.
    QCoro::Task<ExportOutcome> exportT2medConfig();

    QString settingsFilePath() const;

    bool show_varodozed = true;
    bool show_email = true;
    bool show_doku = true;
    bool show_vexoforms = true;
    int font_size_step = 0;
    bool pg_enabled = false;
    QString pg_host = QStringLiteral("127.0.0.1");
    int pg_port = 5432;
    QString pg_user = QStringLiteral("postgres");
    QString pg_password;
    QString pg_database = QStringLiteral("vexooffice");
    QString gdt_import_dir;
    QString gdt_export_dir;
    bool gdt_export_receiver_enabled = true;
    QString gdt_receiver = QStringLiteral("D2EDO_VI");
    bool gdt_export_sender_enabled = true;
    QString gdt_sender = QStringLiteral("RIRIRA");
    bool gdt_export_encoding_enabled = true;
    QString gdt_encoding = QStringLiteral("1");
    bool gdt_export_version_enabled = true;
    QString gdt_version = QStringLiteral("02.10");
    bool gdt_export_software_enabled = true;
    QString gdt_software = QStringLiteral("T2med GmbH & Co. KG");
    bool gdt_export_software_version_enabled = true;
    QString gdt_software_version = QStringLiteral("T2med");
    QString gdt_procedure = QStringLiteral("ALLG00");
    bool fhir_enabled = true;
    QString fhir_base_url = QStringLiteral("https://127.0.0.1:16596/aps/fhir/api/r4");
    QString fhir_url_template = QString::fromLatin1(kDefaultFhirUrlTemplate);
    QString fhir_hersteller = QStringLiteral("Vexooffice");
    QString fhir_produkt = QStringLiteral("Vexoforms");
    QString fhir_default_practitioner_id;
    QString fhir_default_organization_id;
    bool direct_print_enabled = false;
    QString selected_printer;
    QString hotkey_gdt;
    QString hotkey_fhir;
    QString hotkey_move_vexodocs;
    QString vexo_intelligence_server;
    int tablet_callback_port = 8081;
    QString custom_db_path;
    QString patient_db_path;
    QString user_db_path;
    QString log_db_path;
    QString email_db_path;
    QString vexoforms_config_path;
    QString pipeline_db_path;

    QString fhirClientSecret;
    QString fhirAccessToken;
    QString fhirRefreshToken;
    QString versionText = QStringLiteral("1.0");

Q_SIGNALS:
    void changed();

private:
    struct SaveTurn {
        bool done = false;
        platform::OneShot finished;
    };

    void readSettingsFile();
    void writeSettingsFile() const;
    QCoro::Task<> saveInBackground();

    platform::AppPaths m_paths;
    SecretStore& m_store;
    platform::ProcessRunner& m_processes;
    ProgramInfo m_program;
    // An older file's PostgreSQL password that the secure store could only keep in memory: it stays
    // in the file until a keychain takes it, or it would be lost at the next start.
    bool m_keepPgPasswordInFile = false;
    std::shared_ptr<SaveTurn> m_lastSave;
};

} // namespace vexo::core
