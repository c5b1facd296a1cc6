/*
 * Holds the core settings in memory and keeps them in two places: core.settings.json, reached
 * through the file worker, and the secret store. Loading runs in two steps, first the file and
 * then the secrets, and until the second is done save() writes the file only. The table kKeys
 * drives both reading and writing. A change is made in memory, announced by changed() and then
 * saved, with saves queued one behind the other. The PostgreSQL password can lie in either place,
 * and m_keepPgPasswordInFile tells whether the file must carry it.
 */
#include "core/core_settings_controller.h"

#include <algorithm>
#include <variant>

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

#include <QCoro/QCoroSignal>
#include <nlohmann/json.hpp>

#include "core/detach.h"
#include "core/json_file.h"

namespace vexo::core {

using Json = nlohmann::ordered_json;

namespace {

using S = CoreSettings;
// pg_password is a key of the file but no field of the value: an older file's password is only
// taken over into the secure store.
struct PgPasswordSlot {};
using Field = std::variant<bool S::*, int S::*, QString S::*, PgPasswordSlot>;

// Ties a key of the file to the member it fills. The kind of member pointer held in the variant
// selects the JSON type when std::visit reads or writes it, so a new setting needs just one more
// row in the table.
struct Key {
    const char* name;
    Field field;
};

// The keys of core.settings.json in the order in which they are read and written.
const Key kKeys[] = {
    {"show_varodozed", &S::show_varodozed},
    {"show_email", &S::show_email},
    {"show_doku", &S::show_doku},
    {"show_vexoforms", &S::show_vexoforms},
    {"font_size_step", &S::font_size_step},
    {"pg_enabled", &S::pg_enabled},
    {"pg_host", &S::pg_host},
    {"pg_port", &S::pg_port},
    {"pg_user", &S::pg_user},
    {"pg_password", PgPasswordSlot{}},
    {"pg_database", &S::pg_database},
    {"gdt_import_dir", &S::gdt_import_dir},
    {"gdt_export_dir", &S::gdt_export_dir},
    {"gdt_export_receiver_enabled", &S::gdt_export_receiver_enabled},
    {"gdt_receiver", &S::gdt_receiver},
    {"gdt_export_sender_enabled", &S::gdt_export_sender_enabled},
    {"gdt_sender", &S::gdt_sender},
    {"gdt_export_encoding_enabled", &S::gdt_export_encoding_enabled},
    {"gdt_encoding", &S::gdt_encoding},
    {"gdt_export_version_enabled", &S::gdt_export_version_enabled},
    {"gdt_version", &S::gdt_version},
    {"gdt_export_software_enabled", &S::gdt_export_software_enabled},
    {"gdt_software", &S::gdt_software},
    {"gdt_export_software_version_enabled", &S::gdt_export_software_version_enabled},
    {"gdt_software_version", &S::gdt_software_version},
    {"gdt_procedure", &S::gdt_procedure},
    {"fhir_enabled", &S::fhir_enabled},
    {"fhir_base_url", &S::fhir_base_url},
    {"fhir_url_template", &S::fhir_url_template},
    {"fhir_hersteller", &S::fhir_hersteller},
    {"fhir_produkt", &S::fhir_produkt},
    {"fhir_default_practitioner_id", &S::fhir_default_practitioner_id},
    {"fhir_default_organization_id", &S::fhir_default_organization_id},
    {"direct_print_enabled", &S::direct_print_enabled},
    {"selected_printer", &S::selected_printer},
    {"hotkey_gdt", &S::hotkey_gdt},
    {"hotkey_fhir", &S::hotkey_fhir},
    {"hotkey_move_vexodocs", &S::hotkey_move_vexodocs},
    {"vexo_intelligence_server", &S::vexo_intelligence_server},
    {"tablet_callback_port", &S::tablet_callback_port},
    {"custom_db_path", &S::custom_db_path},
    {"patient_db_path", &S::patient_db_path},
    {"user_db_path", &S::user_db_path},
    {"log_db_path", &S::log_db_path},
    {"email_db_path", &S::email_db_path},
    {"vexoforms_config_path", &S::vexoforms_config_path},
    {"pipeline_db_path", &S::pipeline_db_path},
};

// From this key to the end of the table every row must be a QString member, because the reading
// calls std::get for that type and would throw on another. The custom_db_path row must come
// earlier, since its value is the default for these.
constexpr const char* kFirstPathKey = "patient_db_path";

// Compares addresses inside kKeys, so it must be given a reference to a row of the table and not a
// copy.
bool isPathKey(const Key& key) {
    static const auto first = std::find_if(std::begin(kKeys), std::end(kKeys),
                                           [](const Key& k) { return qstrcmp(k.name, kFirstPathKey) == 0; });
    return &key >= first;
}

// What the worker found at the settings file's place.
struct FileContent {
    // Kept apart from readable: a missing file is passed over silently by the caller, while one
    // that exists but cannot be read is logged.
    bool exists = false;
    bool readable = false;
    QByteArray bytes;
    QString error;
};

// Runs within a job of the file worker, so it works only on its arguments and hands everything
// back by value.
FileContent readWholeFile(const platform::FileLayer& files, const QString& path) {
    FileContent content;
    content.exists = files.stat(path).exists;
    if (!content.exists)
        return content;
    std::optional<QByteArray> bytes = files.read(path, &content.error);
    content.readable = bytes.has_value();
    if (bytes)
        content.bytes = std::move(*bytes);
    return content;
}

} // namespace

// Falls back to the version built into the program when the application object has none set.
QString CoreSettingsController::currentProgramVersion() {
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral(VEXO_VERSION) : version;
}

// Reads nothing yet; the values are defaults until load() has run. The secret store is kept by
// reference and must outlive this object.
CoreSettingsController::CoreSettingsController(platform::AppPaths paths, SecretStore& store,
                                               std::shared_ptr<platform::FileWorker> files, Logger log,
                                               QString programVersion, QObject* parent)
    : QObject(parent)
    , m_log(std::move(log))
    , m_paths(std::move(paths))
    , m_store(store)
    , m_programVersion(std::move(programVersion))
    , m_files(std::move(files)) {}

CoreSettingsController::~CoreSettingsController() = default;

QString CoreSettingsController::settingsFilePath() const {
    return m_paths.appSupportFile(QString::fromLatin1(kFileName));
}

// The file comes first because loadSecrets() decides by the password found there whether one has
// to be moved into the store.
QCoro::Task<> CoreSettingsController::load() {
    co_await loadFile();
    co_await loadSecrets();
}

QCoro::Task<> CoreSettingsController::loadFile() {
    // Cleared first so that a save during loading writes the file but leaves the stored secrets
    // alone.
    m_secretsLoaded = false;
    const QStringList pieces = m_programVersion.split(QLatin1Char('.'));
    // Keeps the first two parts: "1.4.2" becomes "1.4", while a version without a dot stays whole.
    m_versionText = pieces.size() < 2 ? m_programVersion : pieces[0] + QLatin1Char('.') + pieces[1];

    co_await readSettingsFile();
    // A password found in the file stays there until loadSecrets() has moved it into the store.
    m_keepPgPasswordInFile = !m_pgPassword.isEmpty();

    const QString vexoRoot = QDir(m_paths.documents).filePath(QStringLiteral("Vexooffice"));
    // An empty folder counts as not set, so a cleared one comes back at the next load. The default
    // is set in memory only and reaches the file with the next save.
    if (m_values.gdt_import_dir.isEmpty())
        m_values.gdt_import_dir = QDir(vexoRoot).filePath(QStringLiteral("GDT/Import"));
    if (m_values.gdt_export_dir.isEmpty())
        m_values.gdt_export_dir = QDir(vexoRoot).filePath(QStringLiteral("GDT/Export"));
}

// Needs loadFile() before it. A missing entry reads as empty, and m_secretsLoaded is set only at
// the end, once every secret is held in memory.
QCoro::Task<> CoreSettingsController::loadSecrets() {
    const QString legacyKey = QString::fromLatin1(kLegacyApiKeyKey);
    // The entry under the old key is removed without being read.
    co_await m_store.remove(legacyKey);

    const QString secretKey = QString::fromLatin1(kClientSecretKey);
    const QString refreshKey = QString::fromLatin1(kRefreshTokenKey);
    const QString accessKey = QString::fromLatin1(kAccessTokenKey);
    const std::optional<QString> secret = co_await m_store.read(secretKey);
    m_fhirClientSecret = secret.value_or(QString()).trimmed();
    const std::optional<QString> refreshToken = co_await m_store.read(refreshKey);
    m_fhirRefreshToken = refreshToken.value_or(QString()).trimmed();
    const std::optional<QString> accessToken = co_await m_store.read(accessKey);
    m_fhirAccessToken = accessToken.value_or(QString()).trimmed();

    const QString pgKey = QString::fromLatin1(kPgPasswordKey);
    bool moveToStore = false;
    // A password already held at this point wins over the stored one and replaces it; the store is
    // read only when there is none.
    if (!m_pgPassword.isEmpty()) {
        const QString password = m_pgPassword;
        co_await m_store.write(pgKey, password);
        // Only a keychain keeps it past this process; until then the file must keep it too.
        moveToStore = m_store.isPersistent();
        m_keepPgPasswordInFile = !moveToStore;
        if (m_keepPgPasswordInFile) {
            m_log.warn(QStringLiteral("PostgreSQL-Passwort bleibt in core.settings.json, "
                                      "bis der Schlüsselbund verfügbar ist."));
            // The file now goes on holding the password, so access to it is limited to the owner
            // at once instead of at the next save.
            const QString path = settingsFilePath();
            auto restrict = [path](const platform::FileLayer& files) {
                return files.restrictToOwner(path);
            };
            co_await m_files->run(this, restrict);
        }
    } else {
        const std::optional<QString> stored = co_await m_store.read(pgKey);
        m_pgPassword = stored.value_or(QString());
    }

    // Must be set before the save below, which otherwise would stop after the file and skip the
    // secrets.
    m_secretsLoaded = true;
    // This save rewrites the file without the password, since m_keepPgPasswordInFile is false by
    // now.
    if (moveToStore)
        co_await save();
}

// A missing, unreadable or malformed file ends the reading early and leaves the values as they
// were. Listeners are told only when all keys went through.
QCoro::Task<> CoreSettingsController::readSettingsFile() {
    const QString path = settingsFilePath();
    auto job = [path](const platform::FileLayer& files) {
        return readWholeFile(files, path);
    };
    const FileContent content = co_await m_files->run(this, job);
    if (!content.exists)
        co_return;
    if (!content.readable) {
        m_log.warn(
            QStringLiteral("core.settings.json konnte nicht gelesen werden, es gelten die Standardwerte: ") +
            content.error);
        co_return;
    }
    const std::optional<Json> parsed = parseJson(content.bytes);
    if (!parsed || !parsed->is_object()) {
        m_log.warn(
            QStringLiteral("core.settings.json ist kein gültiges JSON-Objekt, es gelten die Standardwerte."));
        co_return;
    }
    const Json& document = *parsed;

    // Fields are only ever assigned in key order, so when a value of the wrong type stops the reading,
    // that key and the ones after it still hold their defaults.
    CoreSettings& values = m_values;
    bool complete = true;
    for (const Key& key : kKeys) {
        const auto it = document.find(key.name);
        // A path key missing from the file takes over the shared folder: with custom_db_path
        // "D:/data" and no log_db_path, the logs path becomes "D:/data". Other missing keys keep
        // their defaults.
        if (it == document.end()) {
            if (isPathKey(key))
                values.*std::get<QString S::*>(key.field) = values.custom_db_path;
            continue;
        }
        // A null keeps the default and does not stop the reading. For a path key this differs from
        // a missing key, as the shared folder is not filled in.
        if (it->is_null())
            continue;
        // The visitor is compiled once for each kind of member, so the value is checked against
        // the type of the field it goes to. The password goes to m_pgPassword, as it has no field
        // in the values.
        const bool taken = std::visit(
            [&](auto member) {
                if constexpr (std::is_same_v<decltype(member), PgPasswordSlot>)
                    return takeJsonValue(*it, m_pgPassword);
                else
                    return takeJsonValue(*it, values.*member);
            },
            key.field);
        if (!taken) {
            m_log.warn(QStringLiteral("core.settings.json: \"%1\" hat einen falschen Typ; dieser und alle "
                                      "folgenden Werte bleiben auf dem Standard.")
                           .arg(QString::fromLatin1(key.name)));
            complete = false;
            break;
        }
    }
    // Older versions launched through the program's own link scheme; the launch now goes through the
    // loopback bridge.
    if (values.fhir_url_template.startsWith(QLatin1String("r2oduz://")) ||
        values.fhir_url_template.startsWith(QLatin1String("vexooffice://")))
        values.fhir_url_template = QString::fromLatin1(CoreSettings::kDefaultFhirUrlTemplate);
    if (complete)
        emit changed();
}

QCoro::Task<> CoreSettingsController::save() {
    // Each save waits for the one requested before it, so the file and the secure-store entries are
    // always written by one save at a time, in the order of the requests.
    // A save started in the background may end after the store is gone (at the end of the run).
    const QPointer<CoreSettingsController> self(this);
    // The own turn takes the place of the previous one before the first wait, so a later request
    // queues behind this save. With three requests A, B and C, B waits for A and C waits for B.
    const std::shared_ptr<SaveTurn> previous = m_lastSave;
    const auto turn = std::make_shared<SaveTurn>();
    m_lastSave = turn;
    // A turn that is already done must not be waited for, because its signal has been sent and
    // would not come again.
    if (previous && !previous->done)
        co_await qCoro(&previous->finished, &platform::OneShot::fired);
    if (!self)
        co_return;

    // Ends the turn on every way out from here on, including an early return or an exception;
    // otherwise the next save would wait forever. The flag is set before the signal, so whoever is
    // woken by it already sees the turn as done.
    struct EndOfTurn {
        std::shared_ptr<SaveTurn> turn;
        ~EndOfTurn() {
            turn->done = true;
            turn->finished.fire();
        }
    } endOfTurn{turn};

    // Built only after the wait, so the file gets the values of this moment, including changes
    // made while this save was queued.
    Json object = Json::object();
    for (const Key& key : kKeys) {
        std::visit(
            [&](auto member) {
                if constexpr (std::is_same_v<decltype(member), PgPasswordSlot>) {
                    // Once the store keeps the password, the key is left out of the file
                    // altogether.
                    if (m_keepPgPasswordInFile)
                        object[key.name] = m_pgPassword.toStdString();
                } else if constexpr (std::is_same_v<std::remove_cvref_t<decltype(m_values.*member)>,
                                                    QString>) {
                    object[key.name] = (m_values.*member).toStdString();
                } else {
                    object[key.name] = m_values.*member;
                }
            },
            key.field);
    }
    const QString path = settingsFilePath();
    // Goes with the password: while the file contains it, only the owner may have access.
    const FileAccess access = m_keepPgPasswordInFile ? FileAccess::OwnerOnly : FileAccess::Default;
    // The job holds its own copy of the finished object, so a change to the settings during the
    // writing cannot mix into the file.
    auto write = [path, object, access](const platform::FileLayer& files) {
        writeJsonFile(files, path, object, access);
    };
    co_await m_files->run(this, write);
    // Before the secrets were read, the values held here would wipe the stored ones.
    if (!self || !m_secretsLoaded)
        co_return;

    const QString secretKey = QString::fromLatin1(kClientSecretKey);
    const QString secret = m_fhirClientSecret.trimmed();
    // An empty secret removes the entry instead of storing an empty one. It is trimmed here as it
    // is in loadSecrets(), so stored and loaded values agree.
    if (secret.isEmpty())
        co_await m_store.remove(secretKey);
    else
        co_await m_store.write(secretKey, secret);
    // Each wait may outlast this object, so it is checked again before the next member is used.
    if (!self)
        co_return;

    const QString pgKey = QString::fromLatin1(kPgPasswordKey);
    // Not trimmed, unlike the client secret, since spaces can belong to a password; loadSecrets()
    // takes it unchanged as well.
    const QString pgPassword = m_pgPassword;
    if (pgPassword.isEmpty())
        co_await m_store.remove(pgKey);
    else
        co_await m_store.write(pgKey, pgPassword);
}

// The change is applied as it is, without a check of the values, and listeners hear of it before
// it is on disk. The returned task ends when the save does.
QCoro::Task<> CoreSettingsController::update(Change change) {
    change(m_values);
    emit changed();
    co_await save();
}

QCoro::Task<> CoreSettingsController::setFhirClientSecret(QString secret) {
    m_fhirClientSecret = secret;
    emit changed();
    // The notice comes once for this object, and only for a secret that is not blank while the
    // store cannot keep it past this run. The flag is set before the signal, so a listener that
    // sets the secret again does not cause a second notice.
    if (!secret.trimmed().isEmpty() && !m_store.isPersistent() && !m_toldSessionOnly) {
        m_toldSessionOnly = true;
        const QString notice = QString::fromUtf8(kSessionOnlyNotice);
        m_log.warn(notice);
        emit secretKeptForSessionOnly(notice);
    }
    co_await save();
}

// The tokens have no key in the settings file, so they go straight into the store without a
// save(). Memory is updated first, which lets clients use the new tokens while the writing is
// still under way; changed() follows after it.
QCoro::Task<> CoreSettingsController::setFhirTokens(QString accessToken, QString refreshToken) {
    m_fhirAccessToken = accessToken;
    m_fhirRefreshToken = refreshToken;
    const QString accessKey = QString::fromLatin1(kAccessTokenKey);
    co_await m_store.write(accessKey, accessToken);
    if (!refreshToken.isEmpty()) {
        const QString refreshKey = QString::fromLatin1(kRefreshTokenKey);
        co_await m_store.write(refreshKey, refreshToken);
    }
    emit changed();
}

// A word without a switch flips nothing, though changed() is still sent and the file is still
// written. The call does not wait for the save.
void CoreSettingsController::toggleModule(const QString& module) {
    auto flip = [module](CoreSettings& s) {
        if (bool* shown = s.moduleSwitch(module))
            *shown = !*shown;
    };
    detach(update(flip), m_log);
}

void CoreSettingsController::setFontSize(int step) {
    // Steps beyond the limits are pulled to the nearest one and not refused.
    const int limited = std::clamp(step, kMinFontSizeStep, kMaxFontSizeStep);
    auto set = [limited](CoreSettings& s) {
        s.font_size_step = limited;
    };
    detach(update(set), m_log);
}

double CoreSettingsController::textScale() const {
    return textScaleOf(m_values.font_size_step);
}

// Each step adds a tenth: step 0 gives 1.0 and, within the limits, step 2 gives 1.2. The step is
// limited here again because one read from the file has not passed through setFontSize().
double CoreSettingsController::textScaleOf(int fontSizeStep) {
    return 1.0 + 0.1 * std::clamp(fontSizeStep, kMinFontSizeStep, kMaxFontSizeStep);
}

// Applies the folder rule of CoreSettings to each kind of data: with an empty user_db_path and
// custom_db_path "D:/data", "users" gives "D:/data". With both empty it gives the
// application-support folder.
QMap<QString, QString> CoreSettingsController::getResolvedDatabasePaths() const {
    const CoreSettings& s = m_values;
    const auto resolve = [&](const QString& own) {
        return s.dataFolder(own, m_paths.appSupport);
    };
    return {
        {QStringLiteral("patients"), resolve(s.patient_db_path)},
        {QStringLiteral("users"), resolve(s.user_db_path)},
        {QStringLiteral("logs"), resolve(s.log_db_path)},
        {QStringLiteral("emails"), resolve(s.email_db_path)},
        {QStringLiteral("config"), resolve(s.vexoforms_config_path)},
        {QStringLiteral("pipeline"), resolve(s.pipeline_db_path)},
    };
}

QCoro::Task<bool> CoreSettingsController::checkForUpdates([[maybe_unused]] bool silent) {
    co_return false;
}

} // namespace vexo::core
