#pragma once

#include <QString>

class QTcpSocket;

namespace vexo::core {

// What the start-up code hands to the module that serves the practice system's requests: a waiting
// GDT wake-up connection (whose answer line the module writes) and a practice-system FHIR link.
class RequestHandler {
public:
    virtual ~RequestHandler() = default;
    // Takes over the connection; it answers "DONE" and closes it when the request ends.
    virtual void handleGdtRequest(QTcpSocket* connection) = 0;
    virtual void handleFhirDeepLink(const QString& link) = 0;
};

} // namespace vexo::core
