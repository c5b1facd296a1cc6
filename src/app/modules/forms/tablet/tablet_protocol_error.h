#pragma once

#include "platform/app_error.h"

namespace vexo::forms::tablet {

// A tablet's answer that is refused: wrong job or pairing, not authenticated, malformed, or a
// ciphertext that does not open. The callback server answers the tablet from reason().
class TabletProtocolError : public platform::HttpError {
public:
    enum class Reason { Mismatch, Unauthenticated, Malformed, Cipher };

    explicit TabletProtocolError(Reason reason)
        : platform::HttpError(textFor(reason))
        , m_reason(reason) {}

    Reason reason() const { return m_reason; }

    static QString textFor(Reason reason) {
        switch (reason) {
        case Reason::Mismatch:
            return QStringLiteral("Ungültige Antwort des gekoppelten Tablets oder falsche Job-ID.");
        case Reason::Unauthenticated:
            return QStringLiteral("Die Tablet-Antwort konnte nicht authentifiziert werden.");
        case Reason::Malformed:
            return QStringLiteral("Ungültige verschlüsselte Übertragung.");
        case Reason::Cipher:
            break;
        }
        return QStringLiteral("Die Tablet-Antwort konnte nicht entschlüsselt werden.");
    }

private:
    Reason m_reason;
};

} // namespace vexo::forms::tablet
