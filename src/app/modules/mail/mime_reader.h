#pragma once

#include <string>

#include <QDateTime>
#include <QString>

#include "modules/mail/mail_message.h"

namespace vexo::mail {

// Reads a raw RFC 5322 message into what the check keeps of it: headers and text parts through vmime,
// the part tree split by vmime's rules without its stream parser, plain Base64 decoded in one pass.
// Never throws: a header that cannot be decoded leaves its field at the default.
class MimeReader {
public:
    static MailMessage read(const std::string& raw);

    // An IMAP INTERNALDATE ("17-Jul-1996 02:44:25 -0700", also with quotes or an RFC 5322 form) as local
    // time; invalid when it does not parse. A missing zone, or one not in the table, counts as +0000.
    static QDateTime parseInternalDate(const QString& text);

    // Removes U+0000–U+0008, U+000B, U+000C, U+000E–U+001F and U+007F (tab, line feed and carriage
    // return stay).
    static QString stripControls(const QString& text);
};

} // namespace vexo::mail
