#include "core/csv/csv_codec.h"

#include <algorithm>
#include <array>

#include <QStringDecoder>

#include "platform/app_error.h"

namespace vexo::core::csv {

namespace {

constexpr int kScoredLines = 10;
constexpr qsizetype kMaxDeclaredSeparator = 8;
constexpr QChar kGuard = u'\'';
const std::array<QChar, 4> kCandidates{u',', u';', u'\t', u'|'};

constexpr QChar kByteOrderMark = QChar(0xFEFF);

// A spreadsheet runs a cell that begins with one of these as a formula (tab and CR are stripped
// before it looks).
bool startsFormula(QChar c) {
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

// The cell is apostrophes (perhaps none) followed by a formula start: reading takes one apostrophe
// away from such a cell.
bool isFormulaLike(QStringView field) {
    qsizetype i = 0;
    while (i < field.size() && field[i] == kGuard)
        ++i;
    return i < field.size() && startsFormula(field[i]);
}

// A signed number or phone number ("+49 (30) 123-45", "-5", "-1.5"): a spreadsheet shows it as the
// number it is, so it is written unchanged.
bool isPlainNumber(QStringView field) {
    if (field.size() < 2 || (field[0] != u'+' && field[0] != u'-'))
        return false;
    bool digit = false;
    for (const QChar c : field.mid(1)) {
        if (c.unicode() >= '0' && c.unicode() <= '9')
            digit = true;
        else if (c != u' ' && c != u'(' && c != u')' && c != u'/' && c != u'.' && c != u'-')
            return false;
    }
    return digit;
}

// A sign and digits, perhaps with a decimal point, then "e" or "E", perhaps a sign, and digits
// ("-1e5", "+2.5E-3"): a spreadsheet shows it as the number it is.
bool isExponentNumber(QStringView field) {
    qsizetype i = 1;
    const auto digits = [&field, &i]() {
        const qsizetype from = i;
        while (i < field.size() && field[i].unicode() >= '0' && field[i].unicode() <= '9')
            ++i;
        return i > from;
    };
    if (field.isEmpty() || (field[0] != u'+' && field[0] != u'-') || !digits())
        return false;
    if (i < field.size() && field[i] == u'.') {
        ++i;
        if (!digits())
            return false;
    }
    if (i >= field.size() || (field[i] != u'e' && field[i] != u'E'))
        return false;
    ++i;
    if (i < field.size() && (field[i] == u'+' || field[i] == u'-'))
        ++i;
    return digits() && i == field.size();
}

// What a cell that begins like a formula may still be without running anything: a number, or a sign
// alone ("-" is the program's own mark for "no number").
bool isHarmless(QStringView field) {
    return field == u"-" || field == u"+" || isPlainNumber(field) || isExponentNumber(field);
}

bool needsQuotes(const QString& field, bool firstOfFile) {
    if (field.isEmpty())
        return false;
    if (field.front().isSpace() || field.back().isSpace())
        return true;
    // Every candidate separator is quoted so the detection, which skips quoted text, finds ";".
    for (const QChar c : field)
        if (c == u';' || c == u'\n' || c == u'\r' || c == u'"' || c == u',' || c == u'\t' || c == u'|')
            return true;
    return firstOfFile && field.startsWith(QStringLiteral("sep="));
}

// Calls visit(c, quoted) for every character; a double quote switches between quoted and plain text
// and is reported as plain. Doubled quotes inside a quoted field switch twice, so they stay quoted.
template <typename Visit> void walkQuotes(QStringView text, Visit visit) {
    bool quoted = false;
    for (const QChar c : text) {
        if (c == u'"') {
            quoted = !quoted;
            visit(c, false);
        } else {
            visit(c, quoted);
        }
    }
}

// Byte order marks go, and a line end is LF: CR LF and any run of CRs before an LF become LF (a file
// converted twice has CR CR LF), so doing it again changes nothing.
QString readable(QString text) {
    text.remove(kByteOrderMark);
    QString out;
    out.reserve(text.size());
    qsizetype pendingCr = 0;
    for (const QChar c : std::as_const(text)) {
        if (c == u'\r') {
            ++pendingCr;
            continue;
        }
        if (pendingCr > 0 && c != u'\n')
            out.append(QString(pendingCr, u'\r'));
        pendingCr = 0;
        out.append(c);
    }
    if (pendingCr > 0)
        out.append(QString(pendingCr, u'\r'));
    return out;
}

} // namespace

QString CsvCodec::decode(const QByteArray& bytes) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw platform::StorageError(QStringLiteral("Die Datei ist nicht UTF-8-kodiert."));
    return readable(std::move(text));
}

QString CsvCodec::detectSeparator(const QString& text) {
    // Per scored line the count of each candidate outside quotes; a line ends at a line break
    // outside quotes.
    std::array<std::array<qsizetype, 4>, kScoredLines> lines{};
    size_t line = 0;
    std::array<bool, 4> occurs{};
    walkQuotes(text, [&](QChar c, bool quoted) {
        if (quoted)
            return;
        if (c == u'\n') {
            ++line;
            return;
        }
        for (size_t k = 0; k < kCandidates.size(); ++k) {
            if (c == kCandidates[k]) {
                occurs[k] = true;
                if (line < lines.size())
                    ++lines[line][k];
            }
        }
    });
    const size_t scored = std::min(line + 1, lines.size());
    QChar best = u',';
    qsizetype bestScore = -1;
    for (size_t k = 0; k < kCandidates.size(); ++k) {
        if (!occurs[k])
            continue;
        qsizetype score = 0;
        qsizetype previous = 0; // the count of the last line that had one
        for (size_t i = 0; i < scored; ++i) {
            const qsizetype count = lines[i][k];
            score += count;
            if (count > 0) {
                if (count == previous)
                    score += 2;
                previous = count;
            }
        }
        if (score > bestScore) {
            bestScore = score;
            best = kCandidates[k];
        }
    }
    return QString(best);
}

QList<QStringList> CsvCodec::parse(const QString& text) {
    QString separator;
    QStringView body(text);
    if (text.startsWith(QStringLiteral("sep="))) {
        const qsizetype end = text.indexOf(u'\n');
        const QString declared = text.mid(4, end < 0 ? -1 : end - 4).trimmed();
        body = end < 0 ? QStringView() : body.mid(end + 1);
        // A separator is a character or a few; a longer one is no CSV file any program writes.
        if (declared.size() > kMaxDeclaredSeparator)
            throw platform::StorageError(
                QStringLiteral("Die Zeile \"sep=\" nennt ein Trennzeichen mit %1 Zeichen (höchstens %2).")
                    .arg(declared.size())
                    .arg(kMaxDeclaredSeparator));
        if (!declared.isEmpty())
            separator = declared;
    }
    if (separator.isEmpty())
        separator = detectSeparator(body.toString());

    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;    // inside a quoted field
    bool wasQuoted = false; // the current field began with a quote
    bool blank = true;      // the current field holds only white space so far
    auto append = [&](QChar c) {
        field.append(c);
        blank = blank && c.isSpace();
    };
    auto endField = [&]() {
        row.append(unguard(wasQuoted ? field : field.trimmed()));
        field.clear();
        wasQuoted = false;
        blank = true;
    };
    auto endRow = [&]() {
        endField();
        const bool empty =
            std::all_of(row.cbegin(), row.cend(), [](const QString& f) { return f.isEmpty(); });
        if (!empty)
            rows.append(row);
        row.clear();
    };
    const qsizetype n = body.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = body[i];
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < n && body[i + 1] == u'"') {
                    append(u'"');
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                append(c);
            }
            continue;
        }
        if (c == u'"' && blank && !wasQuoted) {
            field.clear();
            quoted = true;
            wasQuoted = true;
        } else if (c == u'\n') {
            endRow();
        } else if (c == u'\r' && i + 1 < n && body[i + 1] == u'\n') {
            continue;
        } else if (c == separator.front() && body.mid(i).startsWith(separator)) {
            endField();
            i += separator.size() - 1;
        } else {
            append(c);
        }
    }
    if (!field.isEmpty() || !row.isEmpty() || wasQuoted)
        endRow();
    return rows;
}

QString CsvCodec::guard(const QString& field) {
    // A number with an apostrophe of its own before it is guarded, or reading would take that one.
    return isFormulaLike(field) && !isHarmless(field) ? kGuard + field : field;
}

QString CsvCodec::unguard(const QString& field) {
    return field.startsWith(kGuard) && isFormulaLike(field) ? field.mid(1) : field;
}

QByteArray CsvCodec::encode(const QList<QStringList>& rows) {
    QString text;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        if (r > 0)
            text += QStringLiteral("\r\n");
        const QStringList& row = rows[r];
        for (qsizetype f = 0; f < row.size(); ++f) {
            if (f > 0)
                text += u';';
            // The guard looks at what reading makes of the cell (see readable).
            const QString field = guard(readable(row[f]));
            if (needsQuotes(field, r == 0 && f == 0)) {
                QString inner = field;
                inner.replace(u'"', QStringLiteral("\"\""));
                text += u'"' + inner + u'"';
            } else {
                text += field;
            }
        }
    }
    return QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
}

} // namespace vexo::core::csv
