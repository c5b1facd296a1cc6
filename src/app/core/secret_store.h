#pragma once

#include <optional>

#include <QString>

#include "platform/coro.h"

namespace vexo::core {

// The program's one secure key-value store: the keychain, with a fallback in memory. Everything
// that keeps a secret (settings, user database, tablet pairing) talks to it through this interface.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
    // False while values written go to memory only and are gone after a restart.
    virtual bool isPersistent() const { return true; }
    // While values go to memory only, asks the keychain again (it may have been created after the
    // start); once it answers, what memory holds is written to it. Whether values are kept now.
    virtual QCoro::Task<bool> retryKeychain() { co_return isPersistent(); }
};

} // namespace vexo::core
