#pragma once

#include <QtGlobal>
#include <functional>
#include <memory>

#include "platform/clock.h"
#include "platform/coro.h"

namespace vexo::platform {
class FileWorker;
}

namespace vexo::fhir {

// Environment of the practice-system clients; tests replace the ports, the waits and the clock.
struct FhirClientOptions {
    static constexpr quint16 kOAuthPort = 16596;

    // The OAuth endpoints are reached on the base URL's host at this port.
    quint16 oauthPort = kOAuthPort;
    // Waits between device-token polls; sleepFor when empty.
    std::function<QCoro::Task<>(int ms)> sleep;
    // Measures the device-token poll time; the system clock when empty.
    std::shared_ptr<const platform::Clock> clock;
    // Reads the files the writers send (PDFs on network shares); a worker of its own when empty.
    std::shared_ptr<platform::FileWorker> files;
};

} // namespace vexo::fhir
