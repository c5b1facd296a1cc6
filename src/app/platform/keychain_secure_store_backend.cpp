/*
 * Reads, writes and deletes text entries in the desktop keychain as coroutines. Each operation
 * builds a fresh job for the configured service and key, then hands it to one shared helper that
 * starts it, waits up to the configured time and turns the outcome into a store result. That
 * helper also takes over ownership of the job, so the operations must not touch it afterwards.
 * Keychain failures carry a numeric code plus a German explanation for the user.
 */
#include "platform/keychain_secure_store_backend.h"

#include <chrono>
#include <memory>

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

namespace vexo::platform {

namespace {

// Waits for the job; a job that outlives the wait deletes itself once it finishes, because the
// keychain library may still call back into it.
QCoro::Task<SecureStoreResult> finish(QKeychain::Job* job, int timeoutMs, bool isRead) {
    // By default a job deletes itself after finishing, but its error and text are still read below
    // once the wait is over.
    job->setAutoDelete(false);
    job->start();
    const auto signal = &QKeychain::Job::finished;
    const std::chrono::milliseconds limit(timeoutMs);
    auto waiting = qCoro(job, signal, limit);
    const auto finished = co_await std::move(waiting);
    if (!finished) {
        // Auto-delete is off, so without this connection a late job would leak. The job is its own
        // receiver, so the cleanup does not depend on this coroutine still existing.
        QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
        co_return SecureStoreResult::error(QStringLiteral("timeout"),
                                           QStringLiteral("Keine Antwort vom Schlüsselbund."));
    }
    std::unique_ptr<QKeychain::Job> owned(job);
    switch (job->error()) {
    case QKeychain::NoError:
        // The cast holds only because read() alone passes true, and always with a ReadPasswordJob.
        if (isRead)
            co_return SecureStoreResult::ok(static_cast<QKeychain::ReadPasswordJob*>(job)->textData());
        co_return SecureStoreResult::ok();
    // A missing entry gets its own result, so callers can tell it from a failure; this applies to
    // remove() as well.
    case QKeychain::EntryNotFound:
        co_return SecureStoreResult::notFound();
    default:
        co_return SecureStoreResult::error(
            QString::number(int(job->error())),
            KeychainSecureStoreBackend::reasonText(job->error(), job->errorString()));
    }
}

} // namespace

QString KeychainSecureStoreBackend::reasonText(int keychainError, const QString& keychainText) {
    QString reason;
    switch (keychainError) {
    case QKeychain::CouldNotDeleteEntry:
        reason = QStringLiteral("Der Eintrag konnte nicht gelöscht werden.");
        break;
    case QKeychain::AccessDeniedByUser:
        reason = QStringLiteral("Der Zugriff wurde am Desktop abgelehnt.");
        break;
    case QKeychain::AccessDenied:
        reason = QStringLiteral("Der Zugriff wurde verweigert (ist der Schlüsselbund gesperrt?).");
        break;
    case QKeychain::NoBackendAvailable:
        reason = QStringLiteral("Auf diesem Rechner läuft kein Schlüsselbund-Dienst (Secret Service oder "
                                "KWallet).");
        break;
    case QKeychain::NotImplemented:
        reason = QStringLiteral("Dieses System bietet keinen Schlüsselbund an.");
        break;
    default:
        reason = QStringLiteral("Der Schlüsselbund hat einen unbekannten Fehler gemeldet.");
        break;
    }
    const QString detail = keychainText.trimmed();
    // The library's generic text adds nothing to the German sentence, so it is left out in any
    // letter case. A text such as " locked " is appended as "Meldung des Systems: locked".
    if (!detail.isEmpty() && detail.compare(QLatin1String("Unknown error"), Qt::CaseInsensitive) != 0)
        reason += QStringLiteral(" Meldung des Systems: ") + detail;
    return reason;
}

KeychainSecureStoreBackend::KeychainSecureStoreBackend(QString serviceName, int timeoutMs)
    : m_service(std::move(serviceName))
    , m_timeoutMs(timeoutMs) {}

QCoro::Task<SecureStoreResult> KeychainSecureStoreBackend::read(QString key) {
    auto* job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    co_return co_await finish(job, m_timeoutMs, true);
}

// A timeout leaves the outcome open: the job is not cancelled and may still store the value later.
QCoro::Task<SecureStoreResult> KeychainSecureStoreBackend::write(QString key, QString value) {
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(value);
    co_return co_await finish(job, m_timeoutMs, false);
}

QCoro::Task<SecureStoreResult> KeychainSecureStoreBackend::remove(QString key) {
    auto* job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    co_return co_await finish(job, m_timeoutMs, false);
}

} // namespace vexo::platform
