#pragma once

#include <QString>

namespace vexo::core {

// The values of core.settings.json, one field per key and named after it. A plain value: the store
// (CoreSettingsController) holds the current one and tells its listeners when it changes. The
// secrets (FHIR client secret and tokens, PostgreSQL password) are not part of it; the store keeps
// them and hands them out through its own accessors.
struct CoreSettings {
    static constexpr const char* kDefaultFhirUrlTemplate =
        "http://127.0.0.1:45124/fhir-context?kontextId=${kontextId}&fhirBasisUrl=${fhirBasisUrl}"
        "&oAuthToken=${oAuthToken}";

    bool show_varodozed = true;
    bool show_email = true;
    bool show_doku = true;
    bool show_vexoforms = true;
    int font_size_step = 0;
    bool pg_enabled = false;
    QString pg_host = QStringLiteral("127.0.0.1");
    int pg_port = 5432;
    QString pg_user = QStringLiteral("postgres");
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

    // The show_… switch of a module by its word ("varodozed", "email", "doku", "vexoforms"); none for
    // any other word.
    bool* moduleSwitch(const QString& key);
    // An unknown word is always shown.
    bool isModuleShown(const QString& key) const;

    // The one rule for where a kind of shared data lies: its own folder setting when set, else the
    // shared folder (custom_db_path) when set, else fallback (the application-support folder; empty
    // leaves the last word to the caller). Values are taken as given: a caller that trims, trims first.
    static QString folderOf(const QString& own, const QString& shared, const QString& fallback = {});
    // folderOf with these settings' custom_db_path, for one of the *_db_path / *_config_path fields.
    QString dataFolder(const QString& own, const QString& fallback = {}) const {
        return folderOf(own, custom_db_path, fallback);
    }
};

} // namespace vexo::core
