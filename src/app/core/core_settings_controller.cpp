#include "core/core_settings_controller.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <QCoro/QCoroSignal>
#include <nlohmann/json.hpp>

#include "core/app_logger.h"

namespace vexo::core {

using Json = nlohmann::ordered_json;

namespace {

using C = CoreSettingsController;
using Field = std::variant<bool C::*, int C::*, QString C::*>;

struct Key {
    const char* name;
    Field field;
};

// The keys of core.settings.json in the order in which they are read and written.
const Key kKeys[] = {
    {"show_varodozed", &C::show_varodozed},
    {"show_email", &C::show_email},
    {"show_doku", &C::show_doku},
    {"show_vexoforms", &C::show_vexoforms},
    {"font_size_step", &C::font_size_step},
    {"pg_enabled", &C::pg_enabled},
    {"pg_host", &C::pg_host},
    {"pg_port", &C::pg_port},
    {"pg_user", &C::pg_user},
    {"pg_password", &C::pg_password},
    {"pg_database", &C::pg_database},
    {"gdt_import_dir", &C::gdt_import_dir},
    {"gdt_export_dir", &C::gdt_export_dir},
    {"gdt_export_receiver_enabled", &C::gdt_export_receiver_enabled},
    {"gdt_receiver", &C::gdt_receiver},
    {"gdt_export_sender_enabled", &C::gdt_export_sender_enabled},
    {"gdt_sender", &C::gdt_sender},
    {"gdt_export_encoding_enabled", &C::gdt_export_encoding_enabled},
    {"gdt_encoding", &C::gdt_encoding},
    {"gdt_export_version_enabled", &C::gdt_export_version_enabled},
    {"gdt_version", &C::gdt_version},
    {"gdt_export_software_enabled", &C::gdt_export_software_enabled},
    {"gdt_software", &C::gdt_software},
    {"gdt_export_software_version_enabled", &C::gdt_export_software_version_enabled},
    {"gdt_software_version", &C::gdt_software_version},
    {"gdt_procedure", &C::gdt_procedure},
    {"fhir_enabled", &C::fhir_enabled},
    {"fhir_base_url", &C::fhir_base_url},
    {"fhir_url_template", &C::fhir_url_template},
    {"fhir_hersteller", &C::fhir_hersteller},
    {"fhir_produkt", &C::fhir_produkt},
    {"fhir_default_practitioner_id", &C::fhir_default_practitioner_id},
    {"fhir_default_organization_id", &C::fhir_default_organization_id},
    {"direct_print_enabled", &C::direct_print_enabled},
    {"selected_printer", &C::selected_printer},
    {"hotkey_gdt", &C::hotkey_gdt},
    {"hotkey_fhir", &C::hotkey_fhir},
    {"hotkey_move_vexodocs", &C::hotkey_move_vexodocs},
    {"vexo_intelligence_server", &C::vexo_intelligence_server},
    {"tablet_callback_port", &C::tablet_callback_port},
    {"custom_db_path", &C::custom_db_path},
    {"patient_db_path", &C::patient_db_path},
    {"user_db_path", &C::user_db_path},
    {"log_db_path", &C::log_db_path},
    {"email_db_path", &C::email_db_path},
    {"vexoforms_config_path", &C::vexoforms_config_path},
    {"pipeline_db_path", &C::pipeline_db_path},
};

constexpr const char* kPgPasswordName = "pg_password";
constexpr const char* kFirstPathKey = "patient_db_path";

bool isPathKey(const Key& key) {
    static const auto first = std::find_if(std::begin(kKeys), std::end(kKeys),
                                           [](const Key& k) { return qstrcmp(k.name, kFirstPathKey) == 0; });
    return &key >= first;
}

// A JSON number that an int field can take: an integer in range, also written with ".0".
std::optional<int> asInt(const Json& value) {
    constexpr double kMin = std::numeric_limits<int>::min();
    constexpr double kMax = std::numeric_limits<int>::max();
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            return u <= std::uint64_t(kMax) ? std::optional<int>(int(u)) : std::nullopt;
        }
        const auto i = value.get<std::int64_t>();
        return i >= kMin && i <= kMax ? std::optional<int>(int(i)) : std::nullopt;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && std::trunc(d) == d && d >= kMin && d <= kMax)
            return int(d);
    }
    return std::nullopt;
}

// Takes one value into its field; false when the JSON type does not fit.
bool take(C& settings, const Field& field, const Json& value) {
    return std::visit(
        [&](auto member) -> bool {
            using T = std::remove_reference_t<decltype(settings.*member)>;
            if constexpr (std::is_same_v<T, bool>) {
                if (!value.is_boolean())
                    return false;
                settings.*member = value.get<bool>();
            } else if constexpr (std::is_same_v<T, int>) {
                const auto number = asInt(value);
                if (!number)
                    return false;
                settings.*member = *number;
            } else {
                if (!value.is_string())
                    return false;
                settings.*member = QString::fromStdString(value.get<std::string>());
            }
            return true;
        },
        field);
}

void put(Json& object, const C& settings, const Key& key) {
    std::visit(
        [&](auto member) {
            using T = std::remove_cvref_t<decltype(settings.*member)>;
            if constexpr (std::is_same_v<T, QString>)
                object[key.name] = (settings.*member).toStdString();
            else
                object[key.name] = settings.*member;
        },
        key.field);
}

void logWarning(const QString& message) {
    AppLogger::log(QStringLiteral("System"), message, QStringLiteral("WARN"));
}

// Writes the bytes atomically: the old file stays whole until the new one is complete.
void writeFileAtomically(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(file.errorString().toStdString());
}

} // namespace

CoreSettingsController::ProgramInfo CoreSettingsController::ProgramInfo::current() {
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QStringLiteral(VEXO_VERSION);
    return {version, QCoreApplication::applicationFilePath()};
}

CoreSettingsController::CoreSettingsController(platform::AppPaths paths, SecretStore& store,
                                               platform::ProcessRunner& processes, ProgramInfo program,
                                               QObject* parent)
    : QObject(parent)
    , m_paths(std::move(paths))
    , m_store(store)
    , m_processes(processes)
    , m_program(std::move(program)) {}

CoreSettingsController::~CoreSettingsController() = default;

QString CoreSettingsController::settingsFilePath() const {
    return m_paths.appSupportFile(QString::fromLatin1(kFileName));
}

QCoro::Task<> CoreSettingsController::load() {
    const QString legacyKey = QString::fromLatin1(kLegacyApiKeyKey);
    co_await m_store.remove(legacyKey);

    const QString secretKey = QString::fromLatin1(kClientSecretKey);
    const QString refreshKey = QString::fromLatin1(kRefreshTokenKey);
    const QString accessKey = QString::fromLatin1(kAccessTokenKey);
    const std::optional<QString> secret = co_await m_store.read(secretKey);
    fhirClientSecret = secret.value_or(QString()).trimmed();
    const std::optional<QString> refreshToken = co_await m_store.read(refreshKey);
    fhirRefreshToken = refreshToken.value_or(QString()).trimmed();
    const std::optional<QString> accessToken = co_await m_store.read(accessKey);
    fhirAccessToken = accessToken.value_or(QString()).trimmed();

    const QStringList pieces = m_program.version.split(QLatin1Char('.'));
    versionText = pieces.size() < 2 ? m_program.version : pieces[0] + QLatin1Char('.') + pieces[1];

    readSettingsFile();

    const QString pgKey = QString::fromLatin1(kPgPasswordKey);
    bool moveToStore = false;
    if (!pg_password.isEmpty()) {
        co_await m_store.write(pgKey, pg_password);
        // Only a keychain keeps it past this process; until then the file must keep it too.
        moveToStore = m_store.isPersistent();
        m_keepPgPasswordInFile = !moveToStore;
        if (m_keepPgPasswordInFile) {
            logWarning(QStringLiteral("PostgreSQL-Passwort bleibt in core.settings.json, "
                                      "bis der Schlüsselbund verfügbar ist."));
        }
    } else {
        const std::optional<QString> stored = co_await m_store.read(pgKey);
        pg_password = stored.value_or(QString());
    }

    const QString vexoRoot = QDir(m_paths.documents).filePath(QStringLiteral("Vexooffice"));
    if (gdt_import_dir.isEmpty())
        gdt_import_dir = QDir(vexoRoot).filePath(QStringLiteral("GDT/Import"));
    if (gdt_export_dir.isEmpty())
        gdt_export_dir = QDir(vexoRoot).filePath(QStringLiteral("GDT/Export"));

    if (moveToStore)
        co_await save();
}

void CoreSettingsController::readSettingsFile() {
    QFile file(settingsFilePath());
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        logWarning(
            QStringLiteral("core.settings.json konnte nicht gelesen werden, es gelten die Standardwerte: ") +
            file.errorString());
        return;
    }
    const QByteArray bytes = file.readAll();
    const Json document = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        logWarning(
            QStringLiteral("core.settings.json ist kein gültiges JSON-Objekt, es gelten die Standardwerte."));
        return;
    }

    // Fields are only ever assigned in key order, so when a value of the wrong type stops the reading,
    // that key and the ones after it still hold their defaults.
    bool complete = true;
    for (const Key& key : kKeys) {
        const auto it = document.find(key.name);
        if (it == document.end()) {
            if (isPathKey(key))
                this->*std::get<QString C::*>(key.field) = custom_db_path;
            continue;
        }
        if (it->is_null())
            continue;
        if (!take(*this, key.field, *it)) {
            logWarning(QStringLiteral("core.settings.json: \"%1\" hat einen falschen Typ; dieser und alle "
                                      "folgenden Werte bleiben auf dem Standard.")
                           .arg(QString::fromLatin1(key.name)));
            complete = false;
            break;
        }
    }
    // Older versions launched through the program's own link scheme; the launch now goes through the
    // loopback bridge.
    if (fhir_url_template.startsWith(QLatin1String("r2oduz://")) ||
        fhir_url_template.startsWith(QLatin1String("vexooffice://")))
        fhir_url_template = QString::fromLatin1(kDefaultFhirUrlTemplate);
    if (complete)
        emit changed();
}

void CoreSettingsController::writeSettingsFile() const {
    Json object = Json::object();
    for (const Key& key : kKeys) {
        if (qstrcmp(key.name, kPgPasswordName) == 0 && !m_keepPgPasswordInFile)
            continue;
        put(object, *this, key);
    }
    const std::string text = object.dump();
    writeFileAtomically(settingsFilePath(), QByteArray::fromStdString(text));
}

QCoro::Task<> CoreSettingsController::save() {
    // Each save waits for the one requested before it, so the file and the secure-store entries are
    // always written by one save at a time, in the order of the requests.
    const std::shared_ptr<SaveTurn> previous = m_lastSave;
    const auto turn = std::make_shared<SaveTurn>();
    m_lastSave = turn;
    if (previous && !previous->done)
        co_await qCoro(&previous->finished, &platform::OneShot::fired);

    struct EndOfTurn {
        std::shared_ptr<SaveTurn> turn;
        ~EndOfTurn() {
            turn->done = true;
            turn->finished.fire();
        }
    } endOfTurn{turn};

    writeSettingsFile();

    const QString secretKey = QString::fromLatin1(kClientSecretKey);
    const QString secret = fhirClientSecret.trimmed();
    if (secret.isEmpty())
        co_await m_store.remove(secretKey);
    else
        co_await m_store.write(secretKey, secret);

    const QString pgKey = QString::fromLatin1(kPgPasswordKey);
    const QString pgPassword = pg_password;
    if (pgPassword.isEmpty())
        co_await m_store.remove(pgKey);
    else
        co_await m_store.write(pgKey, pgPassword);

    emit changed();
}

QCoro::Task<> CoreSettingsController::saveInBackground() {
    try {
        co_await save();
    } catch (const std::exception& e) {
        AppLogger::log(QStringLiteral("System"),
                       QStringLiteral("Einstellungen konnten nicht gespeichert werden: ") +
                           QString::fromUtf8(e.what()),
                       QStringLiteral("ERROR"));
    }
}

QCoro::Task<> CoreSettingsController::setFhirTokens(QString accessToken, QString refreshToken) {
    fhirAccessToken = accessToken;
    fhirRefreshToken = refreshToken;
    const QString accessKey = QString::fromLatin1(kAccessTokenKey);
    co_await m_store.write(accessKey, accessToken);
    if (!refreshToken.isEmpty()) {
        const QString refreshKey = QString::fromLatin1(kRefreshTokenKey);
        co_await m_store.write(refreshKey, refreshToken);
    }
    emit changed();
}

void CoreSettingsController::toggleModule(const QString& module) {
    if (module == QLatin1String("varodozed"))
        show_varodozed = !show_varodozed;
    else if (module == QLatin1String("email"))
        show_email = !show_email;
    else if (module == QLatin1String("doku"))
        show_doku = !show_doku;
    else if (module == QLatin1String("vexoforms"))
        show_vexoforms = !show_vexoforms;
    saveInBackground();
}

void CoreSettingsController::setFontSize(int step) {
    font_size_step = std::clamp(step, kMinFontSizeStep, kMaxFontSizeStep);
    saveInBackground();
    emit changed();
}

double CoreSettingsController::textScale() const {
    return 1.0 + 0.1 * std::clamp(font_size_step, kMinFontSizeStep, kMaxFontSizeStep);
}

QMap<QString, QString> CoreSettingsController::getResolvedDatabasePaths() const {
    const auto resolve = [this](const QString& own) {
        if (!own.isEmpty())
            return own;
        if (!custom_db_path.isEmpty())
            return custom_db_path;
        return m_paths.appSupport;
    };
    return {
        {QStringLiteral("patients"), resolve(patient_db_path)},
        {QStringLiteral("users"), resolve(user_db_path)},
        {QStringLiteral("logs"), resolve(log_db_path)},
        {QStringLiteral("emails"), resolve(email_db_path)},
        {QStringLiteral("config"), resolve(vexoforms_config_path)},
        {QStringLiteral("pipeline"), resolve(pipeline_db_path)},
    };
}

QCoro::Task<QStringList> CoreSettingsController::getSystemPrinters() {
    const QString program = QStringLiteral("lpstat");
    const QStringList arguments{QStringLiteral("-a")};
    const platform::ProcessResult result = co_await m_processes.run(program, arguments);
    if (!result.started) {
        const QString error = result.standardError.isEmpty()
                                  ? QStringLiteral("lpstat konnte nicht gestartet werden")
                                  : QString::fromUtf8(result.standardError);
        qDebug().noquote() << QStringLiteral("Fehler beim Abrufen der Drucker: ") + error;
        co_return QStringList();
    }
    if (result.exitCode != 0)
        co_return QStringList();
    QStringList printers;
    const QList<QByteArray> lines = result.standardOutput.split('\n');
    for (const QByteArray& line : lines) {
        const qsizetype space = line.indexOf(' ');
        const QString name = QString::fromUtf8(space < 0 ? line : line.left(space)).trimmed();
        if (!name.isEmpty())
            printers << name;
    }
    co_return printers;
}

QCoro::Task<bool> CoreSettingsController::checkForUpdates([[maybe_unused]] bool silent) {
    co_return false;
}

QCoro::Task<CoreSettingsController::ExportOutcome> CoreSettingsController::exportT2medConfig() {
    const QDir executableDir(m_paths.executableDir);
    const QString importDir =
        gdt_import_dir.isEmpty() ? executableDir.filePath(QStringLiteral("import")) : gdt_import_dir;
    const QString exportDir =
        gdt_export_dir.isEmpty() ? executableDir.filePath(QStringLiteral("export")) : gdt_export_dir;

    Json gdt = Json::object();
    gdt["gdtId"] = gdt_sender.toStdString();
    gdt["gdtAbsender"] = gdt_receiver.toStdString();
    gdt["gdtKuerzel"] = "IMPO";
    gdt["geraetVerfahren"] = gdt_procedure.toStdString();
    gdt["testIdent"] = "";
    gdt["zeichensatz"] = gdt_encoding.toStdString();
    gdt["betriebsmodus"] = 3;
    gdt["anzeigeZeitpunkt"] = 1;
    gdt["einzelverarbeitung"] = false;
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
    station["programm"] = QFileInfo(m_program.executablePath).absoluteFilePath().toStdString();
    station["parameter"] = "--gdt";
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

    const QString path = QDir(exportDir).filePath(QString::fromLatin1(kDeviceDefinitionFileName));
    try {
        if (!QDir().mkpath(exportDir))
            throw std::runtime_error(
                QStringLiteral("Ordner %1 konnte nicht angelegt werden").arg(exportDir).toStdString());
        writeFileAtomically(path, QByteArray::fromStdString(document.dump(2)));
    } catch (const std::exception& e) {
        co_return ExportOutcome{false,
                                QStringLiteral("Fehler beim Speichern: ") + QString::fromUtf8(e.what())};
    }
    co_return ExportOutcome{true, QStringLiteral("T2med Export erfolgreich: ") +
                                      QFileInfo(path).absoluteFilePath()};
}

} // namespace vexo::core
