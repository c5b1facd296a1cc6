#pragma once

#include <QtGlobal>
#include <functional>
#include <memory>

#include "platform/coro.h"

namespace vexo::fhir {

// Environment of the practice-system clients; tests replace the ports and the waits.
struct FhirClientOptions {
    static constexpr quint16 kOAuthPort = 16596;

    // The OAuth endpoints are reached on the base URL's host at this port.
    quint16 oauthPort = kOAuthPort;
    // Waits between device-token polls; sleepFor when empty.
    std::function<QCoro::Task<>(int ms)> sleep;
};

} // namespace vexo::fhir
