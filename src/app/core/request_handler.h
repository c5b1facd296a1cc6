#pragma once

#include <QString>

#include <functional>

namespace vexo::core {

// What the start-up code hands to the module that serves the practice system's requests: a GDT
// wake-up (whose waiting process the start-up code answers when the module says the request ended)
// and a practice-system FHIR link.
class RequestHandler {
public:
    virtual ~RequestHandler() = default;
    // Serves the request; calls finished once when it has ended.
    virtual void handleGdtRequest(std::function<void()> finished) = 0;
    virtual void handleFhirDeepLink(const QString& link) = 0;
};

} // namespace vexo::core
