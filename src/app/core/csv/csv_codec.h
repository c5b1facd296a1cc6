#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace vexo::core::csv {

// The CSV dialect the practice exchanges patient lists in: the separator is found in the text (or a
// leading "sep=" line), fields may be quoted, and every field stays text so leading zeros survive.
// Written files carry a UTF-8 byte order mark, use ";" and CR LF. What encode writes, decode and parse
// read back exactly (rows whose fields are all empty, byte order marks and CR LF inside a field aside):
// quoted text is taken as it stands, and a cell a spreadsheet would run as a formula is written with a
// leading apostrophe that reading removes.
class CsvCodec {
public:
    // Strict UTF-8: an invalid byte sequence is a StorageError, never a replacement character. Every
    // byte order mark is removed and every CR LF (any run of CRs before an LF) becomes LF, inside
    // quotes as well.
    static QString decode(const QByteArray& bytes);
    // The separator among comma, semicolon, tab and vertical bar scored over the first ten lines;
    // quoted text (line breaks included) does not count.
    static QString detectSeparator(const QString& text);
    // Rows of fields; a "sep=" first line sets the separator and is skipped. Rows whose fields are
    // all empty are dropped. A quoted field is kept as it stands, an unquoted one trimmed; the
    // formula guard is removed (see unguard). Expects LF line ends (see decode).
    static QList<QStringList> parse(const QString& text);
    // Byte order mark, fields separated by ";", rows by CR LF, no line break after the last row.
    // Fields with a separator candidate, a quote, a line break or blanks at either end are quoted;
    // byte order marks inside fields are left out, CR LF becomes LF and cells are guarded first.
    static QByteArray encode(const QList<QStringList>& rows);
    // A cell that begins with =, +, -, @, tab or CR after any number of apostrophes gets one
    // apostrophe more, so a spreadsheet shows it as text; unguard takes exactly that one away. A
    // number or phone number ("+" or "-" followed by digits, blanks and ( ) / . - alone) is no
    // formula and stays as it is.
    static QString guard(const QString& field);
    static QString unguard(const QString& field);
};

} // namespace vexo::core::csv
