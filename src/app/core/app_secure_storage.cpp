/*
 * Keeps secrets in a platform backend and in a map in memory, with one flag deciding whether the
 * backend is used. probe() sets that flag from a write, read and remove of a test value, and
 * retryKeychain() can raise it later and copy the map over. Writes and removals touch the map
 * first, then the backend while the flag is set. An entitlement error clears the flag and work
 * goes on in memory, while other backend errors in read, write and remove are thrown.
 */
#include "core/app_secure_storage.h"

#include <QUuid>

namespace vexo::core {

using platform::SecureStoreResult;
using Status = SecureStoreResult::Status;

namespace {

const QString kMissingEntitlement = QStringLiteral("-34018");

[[noreturn]] void raise(const SecureStoreResult& result) {
    throw platform::SecureStoreError(result.errorCode, result.errorMessage);
}

} // namespace

AppSecureStorage::AppSecureStorage(std::unique_ptr<platform::SecureStoreBackend> backend, Logger log)
    : m_log(std::move(log))
    , m_backend(std::move(backend)) {}

// Both texts are searched for the code as a substring, so a message such as "OSStatus -34018"
// matches too.
bool AppSecureStorage::isMissingEntitlement(const SecureStoreResult& result) {
    return result.status == Status::Error && (result.errorCode.contains(kMissingEntitlement) ||
                                              result.errorMessage.contains(kMissingEntitlement));
}

QCoro::Task<QString> AppSecureStorage::roundTrip() {
    const QString key = QString::fromLatin1(kProbeKey);
    // A fresh value per run, so that an entry left by an earlier run cannot pass for this one.
    const QString canary = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString failure;
    const SecureStoreResult written = co_await m_backend->write(key, canary);
    if (written.status != Status::Ok) {
        // Callers test the result with isNull(), so a failed write without any text must still
        // give a non-null string.
        failure = written.errorMessage.isEmpty() ? written.errorCode : written.errorMessage;
        if (failure.isNull())
            failure = QStringLiteral("");
    } else {
        const SecureStoreResult back = co_await m_backend->read(key);
        if (back.status != Status::Ok || back.value != canary)
            failure = back.status == Status::Error ? back.errorMessage
                                                   : QStringLiteral("Wert nicht wiedergefunden");
        co_await m_backend->remove(key);
    }
    co_return failure;
}

QCoro::Task<> AppSecureStorage::probe() {
    const QString failure = co_await roundTrip();
    m_keychainUsable = failure.isNull();
    if (!m_keychainUsable) {
        m_log.warn(
            QStringLiteral("Schlüsselbund nicht verfügbar, Geheimnisse werden nur im Speicher gehalten: ") +
            failure);
    }
}

QCoro::Task<bool> AppSecureStorage::retryKeychain() {
    // A call arriving while another retry is suspended gets the current flag instead of starting a
    // second round trip.
    if (m_keychainUsable || m_retrying)
        co_return m_keychainUsable;
    m_retrying = true;
    const QString failure = co_await roundTrip();
    if (!failure.isNull()) {
        m_retrying = false;
        co_return false;
    }
    // From here on writes go to the keychain as well; what memory held meanwhile follows, each value
    // as it stands when its turn comes.
    m_keychainUsable = true;
    // The map can change during each await, so the loop walks a copy of the keys and looks each
    // one up again. If "b" is removed while "a" is being written, "b" is skipped.
    const QList<QString> keys = m_memory.keys();
    for (const QString& key : keys) {
        const auto it = m_memory.constFind(key);
        if (it == m_memory.constEnd())
            continue;
        const SecureStoreResult result = co_await m_backend->write(key, *it);
        // Stopping midway loses nothing: the map keeps its entries, and a later retry writes them
        // again.
        if (result.status == Status::Error) {
            m_keychainUsable = false;
            m_retrying = false;
            co_return false;
        }
    }
    m_retrying = false;
    m_log.note(QStringLiteral("Schlüsselbund jetzt verfügbar: Geheimnisse werden dort gespeichert."));
    co_return true;
}

QCoro::Task<std::optional<QString>> AppSecureStorage::read(QString key) {
    if (m_keychainUsable) {
        const SecureStoreResult result = co_await m_backend->read(key);
        if (result.status == Status::Ok)
            co_return result.value;
        // A key the keychain does not hold falls through to the map, as does a missing entitlement
        // after clearing the flag.
        if (result.status == Status::Error) {
            if (!isMissingEntitlement(result))
                raise(result);
            m_keychainUsable = false;
        }
    }
    const auto it = m_memory.constFind(key);
    if (it == m_memory.constEnd())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<> AppSecureStorage::write(QString key, QString value) {
    // The map is updated first, so the value serves this process whatever the keychain answers.
    m_memory.insert(key, value);
    if (!m_keychainUsable)
        co_return;
    const SecureStoreResult result = co_await m_backend->write(key, value);
    if (result.status != Status::Error)
        co_return;
    // A throw here leaves the new value in the map.
    if (!isMissingEntitlement(result))
        raise(result);
    m_keychainUsable = false;
}

QCoro::Task<> AppSecureStorage::remove(QString key) {
    // read() falls back to the map, so a copy left here would bring the removed value back.
    m_memory.remove(key);
    if (!m_keychainUsable)
        co_return;
    const SecureStoreResult result = co_await m_backend->remove(key);
    if (result.status != Status::Error)
        co_return;
    if (!isMissingEntitlement(result))
        raise(result);
    m_keychainUsable = false;
}

} // namespace vexo::core
