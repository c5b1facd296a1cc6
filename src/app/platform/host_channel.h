#pragma once

#include <functional>

#include <QString>
#include <QVariant>

#include "platform/app_error.h"
#include "platform/coro.h"

namespace vexo::platform {

// Raised by a channel side that does not know the method (or gets an argument of the wrong kind).
class NotImplementedError : public StateError {
public:
    NotImplementedError()
        : StateError(QStringLiteral("Nicht implementiert")) {}
};

// A named channel carrying method calls between the desktop host and the logic. Both live in one
// process here, so a call is a plain function call behind an awaitable; the shape stays that of a
// message channel so either side can move out of process without the callers changing.
class MethodChannel {
public:
    using Handler = std::function<QVariant(const QString& method, const QVariant& argument)>;

    explicit MethodChannel(QString name)
        : m_name(std::move(name)) {}
    const QString& name() const { return m_name; }

    void setHostHandler(Handler h) { m_hostHandler = std::move(h); }
    void setLogicHandler(Handler h) { m_logicHandler = std::move(h); }

    // Logic to host; throws when the host has no handler or its handler fails.
    QCoro::Task<QVariant> invokeHost(QString method, QVariant argument = {});
    // Host to logic; the answer is not used. Calls before the logic installed its handler are dropped.
    void invokeLogic(const QString& method, const QVariant& argument = {});

private:
    QString m_name;
    Handler m_hostHandler;
    Handler m_logicHandler;
};

// The two channels between host and logic.
struct HostChannels {
    MethodChannel sandbox{QStringLiteral("vexooffice/sandbox")};
    MethodChannel deeplink{QStringLiteral("vexooffice/deeplink")};
};

} // namespace vexo::platform
