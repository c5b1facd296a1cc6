#pragma once

#include <QString>

class QTcpSocket;

namespace vexo {

// What the start-up code hands to the forms module: a waiting GDT wake-up connection (whose answer
// line the forms module writes) and a practice-system FHIR link.
class FormsRequestHandler {
public:
    virtual ~FormsRequestHandler() = default;
    // Takes over the connection; it answers "DONE" and closes it when the request ends.
    virtual void handleGdtRequest(QTcpSocket* connection) = 0;
    virtual void handleFhirDeepLink(const QString& link) = 0;
};

} // namespace vexo
