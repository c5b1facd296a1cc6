#include "modules/mail/mime_reader.h"

#include <array>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QRegularExpression>

#include <vmime/contentDispositionField.hpp>
#include <vmime/contentTypeField.hpp>
#include <vmime/parserHelpers.hpp>
#include <vmime/streamContentHandler.hpp>
#include <vmime/utility/inputStreamStringAdapter.hpp>
#include <vmime/utility/seekableInputStreamRegionAdapter.hpp>
#include <vmime/vmime.hpp>

namespace vexo::mail {

namespace {

// Nesting of parts in parts beyond which a mail is not read: no mail that people write comes near it.
constexpr int kMaxMimeDepth = 256;

QString utf8(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QString converted(const vmime::word& word) {
    return utf8(word.getConvertedText(vmime::charset(vmime::charsets::UTF_8)));
}

QString converted(const vmime::text& text) {
    return utf8(text.getConvertedText(vmime::charset(vmime::charsets::UTF_8)));
}

QString sender(const vmime::header& header) {
    QString result = QStringLiteral("Unbekannt");
    try {
        const auto field = header.findField(vmime::fields::FROM);
        if (!field)
            return result;
        auto box = field->getValue<vmime::mailbox>();
        if (!box) {
            const auto list = field->getValue<vmime::mailboxList>();
            if (list && !list->isEmpty())
                box = list->getMailboxAt(0);
        }
        if (!box)
            return result;
        const QString name = converted(box->getName()).trimmed();
        const QString address = utf8(box->getEmail().toString()).trimmed();
        if (!name.isEmpty() && !address.isEmpty() && name != address)
            return name + QStringLiteral(" <") + address + QLatin1Char('>');
        if (!address.isEmpty())
            return address;
        if (!name.isEmpty())
            return name;
    } catch (const std::exception&) {
        // A From that does not decode leaves the sender unknown.
    }
    return result;
}

QString subject(const vmime::header& header) {
    try {
        const auto field = header.findField(vmime::fields::SUBJECT);
        if (!field)
            return {};
        const auto value = field->getValue<vmime::text>();
        return value ? MimeReader::stripControls(converted(*value)) : QString();
    } catch (const std::exception&) {
        return {};
    }
}

QString messageId(const vmime::header& header) {
    try {
        const auto field = header.findField(vmime::fields::MESSAGE_ID);
        if (!field)
            return {};
        QString id = utf8(field->getValue()->generate());
        id.remove(QLatin1Char('<')).remove(QLatin1Char('>'));
        return id.trimmed();
    } catch (const std::exception&) {
        return {};
    }
}

QString decodedText(const vmime::contentHandler& content, const vmime::charset& charset) {
    std::string raw;
    vmime::utility::outputStreamStringAdapter out(raw);
    content.extract(out);
    std::string text;
    try {
        vmime::charset::convert(raw, text, charset, vmime::charset(vmime::charsets::UTF_8));
    } catch (const std::exception&) {
        return QString::fromLatin1(raw.data(), qsizetype(raw.size()));
    }
    return utf8(text);
}

QString stripTags(QString html) {
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    return html.replace(tag, QStringLiteral(" "));
}

QString body(const std::shared_ptr<const vmime::message>& message) {
    try {
        vmime::messageParser parser(message);
        QString plain;
        QString html;
        for (const auto& part : parser.getTextPartList()) {
            const vmime::mediaType type = part->getType();
            if (type.getSubType() == vmime::mediaTypes::TEXT_PLAIN && plain.isEmpty()) {
                plain = decodedText(*part->getText(), part->getCharset());
            } else if (type.getSubType() == vmime::mediaTypes::TEXT_HTML && html.isEmpty()) {
                html = decodedText(*part->getText(), part->getCharset());
            }
        }
        const QString text = plain.isEmpty() ? stripTags(html) : plain;
        return MimeReader::stripControls(text.trimmed());
    } catch (const std::exception&) {
        return {};
    }
}

QString fileName(const vmime::header& header) {
    try {
        if (const auto disposition =
                header.findField<vmime::contentDispositionField>(vmime::fields::CONTENT_DISPOSITION)) {
            if (const auto param = disposition->findParameter("filename")) {
                const QString name = converted(param->getValue()).trimmed();
                if (!name.isEmpty())
                    return name;
            }
        }
        if (const auto type = header.findField<vmime::contentTypeField>(vmime::fields::CONTENT_TYPE))
            if (const auto param = type->findParameter("name"))
                return converted(param->getValue()).trimmed();
    } catch (const std::exception&) {
        // A name that does not decode counts as none.
    }
    return {};
}

// The raw Base64 text of each leaf part that declares that encoding, by part.
using Base64Bodies = std::unordered_map<const vmime::bodyPart*, std::string_view>;

// Splits a raw message into vmime's part tree. vmime's own parser reads a message through a chain of
// stream adapters and copies the rest of the message at each header; a mail with a 1 MB attachment
// took some 30 ms that way. Here each header (up to its blank line) goes to vmime's header parser,
// the multipart boundaries are found with the same rules vmime applies, and each leaf body keeps a
// view into the raw message that vmime reads through a stream region, as its parser does.
class PartTree {
public:
    explicit PartTree(const std::string& raw)
        : m_raw(raw)
        , m_stream(std::make_shared<vmime::utility::inputStreamStringAdapter>(raw)) {}

    // Builds the whole tree under root, part by part from a list of pending ones rather than by
    // recursion: a forged mail nests thousands of parts. Below kMaxMimeDepth nothing is built, and
    // tooDeep() tells so.
    void parse(vmime::bodyPart& root) {
        m_pending.push_back({&root, 0, m_raw.size(), 0});
        while (!m_pending.empty()) {
            const Pending next = m_pending.back();
            m_pending.pop_back();
            parse(next);
        }
    }

    const Base64Bodies& base64Bodies() const { return m_base64; }
    bool tooDeep() const { return m_tooDeep; }

private:
    static constexpr size_t npos = std::string::npos;

    struct Pending {
        vmime::bodyPart* part;
        size_t position;
        size_t end;
        int depth;
    };

    void parse(const Pending& pending) {
        // A boundary that runs past the end of its part (only a forged one can) leaves an empty part.
        const size_t end = std::max(pending.end, pending.position);
        const size_t cut = headerEnd(pending.position, end);
        const std::string headerText = m_raw.substr(pending.position, cut - pending.position);
        size_t bodyStart = 0;
        pending.part->getHeader()->parse(headerText, 0, headerText.size(), &bodyStart);
        m_depth = pending.depth;
        parseBody(*pending.part, pending.position + bodyStart, end);
    }

    // Bytes outside the message read as 0.
    char at(size_t pos) const { return pos < m_raw.size() ? m_raw[pos] : '\0'; }

    // Where the header starting at position ends: after its first empty line, else at end. vmime's
    // header parser never reads past that line.
    size_t headerEnd(size_t position, size_t end) const {
        for (size_t pos = position; pos < end;) {
            if (m_raw[pos] == '\n')
                return pos + 1;
            if (m_raw[pos] == '\r' && pos + 1 < end && m_raw[pos + 1] == '\n')
                return pos + 2;
            const size_t eol = m_raw.find('\n', pos);
            if (eol == npos || eol >= end)
                return end;
            pos = eol + 1;
        }
        return end;
    }

    void parseBody(vmime::bodyPart& part, size_t position, size_t end) {
        if (end <= position)
            return;
        readBody(part, position, end);
        m_pending.insert(m_pending.end(), m_children.rbegin(), m_children.rend());
        m_children.clear();
    }

    void readBody(vmime::bodyPart& part, size_t position, size_t end) {
        const auto header = part.getHeader();
        std::string boundary;
        bool multipart = false;
        if (const auto field = header->findField<vmime::contentTypeField>(vmime::fields::CONTENT_TYPE)) {
            const auto type = field->getValue<vmime::mediaType>();
            if (type && type->getType() == vmime::mediaTypes::MULTIPART) {
                multipart = true;
                bool unmatchable = false;
                boundary =
                    field->hasBoundary() ? field->getBoundary() : guessBoundary(position, end, unmatchable);
                if (unmatchable) {
                    appendPart(part, position, end);
                    return;
                }
            }
        }
        if (multipart && !boundary.empty()) {
            splitParts(part, boundary, position, end);
            return;
        }
        vmime::encoding encoding(vmime::encodingTypes::SEVEN_BIT);
        if (const auto field = header->findField(vmime::fields::CONTENT_TRANSFER_ENCODING))
            if (const auto value = field->getValue<vmime::encoding>())
                encoding = *value;
        const size_t length = end - position;
        auto region =
            std::make_shared<vmime::utility::seekableInputStreamRegionAdapter>(m_stream, position, length);
        part.getBody()->setContents(std::make_shared<vmime::streamContentHandler>(region, length, encoding));
        if (encoding.getName() == vmime::encodingTypes::BASE64)
            m_base64[&part] = std::string_view(m_raw).substr(position, length);
    }

    // A multipart without a boundary parameter: the text after the first "--" that starts a line. vmime
    // reads it from a buffer of 256 bytes, the last one zeroed, and when blanks precede it and no line
    // end follows within that buffer, it reads on past the bytes it holds: that boundary then matches
    // nothing, which unmatchable reports.
    std::string guessBoundary(size_t position, size_t end, bool& unmatchable) const {
        unmatchable = false;
        size_t pos = position;
        if (pos + 2 < end && at(pos) == '-' && at(pos + 1) == '-') {
            pos += 2;
        } else {
            pos = m_raw.find("\n--", position);
            if (pos != npos && pos + 3 < end)
                pos += 3;
        }
        if (pos == npos || pos >= end)
            return {};
        const size_t held = std::min<size_t>({end - pos, m_raw.size() - pos, 256});
        const auto byteAt = [&](size_t i) {
            return i == 255 ? '\0' : m_raw[pos + i];
        };
        size_t skip = 0;
        while (skip < held && vmime::parserHelpers::isSpace(byteAt(skip)))
            ++skip;
        size_t length = 0;
        while (length < held && length < 100) {
            if (skip + length >= held) {
                unmatchable = true;
            } else if (byteAt(skip + length) == '\r' || byteAt(skip + length) == '\n') {
                break;
            }
            ++length;
        }
        if (length < 1 || length >= 100) {
            unmatchable = false;
            return {};
        }
        if (unmatchable)
            return {};
        while (length != 0 && vmime::parserHelpers::isSpace(byteAt(skip + length - 1)))
            --length;
        std::string boundary;
        for (size_t i = 0; i < length; ++i)
            boundary += byteAt(skip + i);
        return boundary;
    }

    // The next "--boundary" at the start of a line (blanks before it allowed) that is followed by a line
    // end or a dash. boundaryStart includes the line break before it, boundaryEnd points after the name.
    size_t nextBoundary(const std::string& boundary, size_t position, size_t end, size_t& boundaryStart,
                        size_t& boundaryEnd) const {
        // vmime's search never matches a boundary whose first byte is above 127 (it compares it as a
        // signed char); such a multipart keeps its whole body as one part there, and so here.
        if (static_cast<unsigned char>(boundary.front()) > 127)
            return npos;
        size_t pos = position;
        while (pos != npos && pos < end) {
            pos = m_raw.find(boundary, pos);
            if (pos == npos)
                break;
            if (pos != 0) {
                size_t padding = 0;
                // Bytes before the start read as 0, which ends the loop.
                while (at(pos - padding - 1) == ' ' || at(pos - padding - 1) == '\t')
                    ++padding;
                if (pos - padding >= 3 && at(pos - padding - 3) == '\n' && at(pos - padding - 2) == '-' &&
                    at(pos - padding - 1) == '-') {
                    const char next = at(pos + boundary.size());
                    if (next == '\r' || next == '\n' || next == '-') {
                        if (pos - padding >= 4 && at(pos - padding - 4) == '\r')
                            ++padding;
                        boundaryStart = pos - padding - 3;
                        boundaryEnd = pos + boundary.size();
                        return pos;
                    }
                }
            }
            ++pos;
        }
        return pos;
    }

    void splitParts(vmime::bodyPart& part, const std::string& boundary, size_t position, size_t end) {
        size_t partStart = position;
        size_t boundaryStart = 0;
        size_t boundaryEnd = 0;
        bool lastPart = false;
        size_t pos = nextBoundary(boundary, position, end, boundaryStart, boundaryEnd);
        for (int index = 0; !lastPart && pos != npos && pos < end; ++index) {
            size_t partEnd = boundaryStart;
            if (boundaryEnd + 1 < end && at(boundaryEnd) == '-' && at(boundaryEnd + 1) == '-') {
                lastPart = true;
                boundaryEnd += 2;
            }
            while (boundaryEnd < end && boundaryEnd < m_raw.size() &&
                   (m_raw[boundaryEnd] == ' ' || m_raw[boundaryEnd] == '\t'))
                ++boundaryEnd;
            if (boundaryEnd + 1 < end && at(boundaryEnd) == '\r' && at(boundaryEnd + 1) == '\n')
                boundaryEnd += 2;
            else if (boundaryEnd < end && at(boundaryEnd) == '\n')
                ++boundaryEnd;
            // The text before the first boundary is the prologue, which nothing reads.
            if (index > 0) {
                if (partEnd < partStart)
                    std::swap(partStart, partEnd);
                appendPart(part, partStart, partEnd);
            }
            partStart = boundaryEnd;
            pos = nextBoundary(boundary, boundaryEnd, end, boundaryStart, boundaryEnd);
        }
        // A missing closing boundary: the rest is the last part. Otherwise the rest is the epilogue.
        if (!lastPart && pos == npos)
            appendPart(part, partStart, end);
    }

    // The child is in its place at once; its header and body are read when its turn comes.
    void appendPart(vmime::bodyPart& parent, size_t position, size_t end) {
        if (m_depth >= kMaxMimeDepth) {
            m_tooDeep = true;
            return;
        }
        auto child = std::make_shared<vmime::bodyPart>();
        parent.getBody()->appendPart(child);
        m_children.push_back({child.get(), position, end, m_depth + 1});
    }

    const std::string& m_raw;
    std::shared_ptr<vmime::utility::inputStreamStringAdapter> m_stream;
    Base64Bodies m_base64;
    std::vector<Pending> m_pending;
    // The children of the part being read, in order; they go to the pending list in one step.
    std::vector<Pending> m_children;
    int m_depth = 0;
    bool m_tooDeep = false;
};

// Takes a part tree apart from the leaves up before it is freed: freed whole, each part would free its
// children inside its own destructor, one stack frame per level.
class TreeTeardown {
public:
    explicit TreeTeardown(vmime::bodyPart& root)
        : m_root(root) {}
    ~TreeTeardown() {
        std::vector<std::shared_ptr<vmime::bodyPart>> parts;
        std::vector<vmime::bodyPart*> walk{&m_root};
        while (!walk.empty()) {
            vmime::bodyPart* part = walk.back();
            walk.pop_back();
            const auto body = part->getBody();
            for (size_t i = 0; i < body->getPartCount(); ++i) {
                parts.push_back(body->getPartAt(i));
                walk.push_back(parts.back().get());
            }
        }
        m_root.getBody()->removeAllParts();
        for (const auto& part : parts)
            part->getBody()->removeAllParts();
    }
    TreeTeardown(const TreeTeardown&) = delete;
    TreeTeardown& operator=(const TreeTeardown&) = delete;

private:
    vmime::bodyPart& m_root;
};

constexpr quint8 kBase64Blank = 64;
constexpr quint8 kBase64Pad = 65;
constexpr quint8 kBase64Other = 66;

// The value of each Base64 letter; blanks, '=' and anything else marked above 63.
constexpr std::array<quint8, 256> base64Values() {
    std::array<quint8, 256> values{};
    values.fill(kBase64Other);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (quint8 i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(alphabet[i])] = i;
    values[' '] = values['\t'] = values['\r'] = values['\n'] = kBase64Blank;
    values['='] = kBase64Pad;
    return values;
}

// Decodes Base64 that is plain: whole groups of four made of the alphabet, line breaks and blanks, with
// at most two '=' at its end. Such text decodes the same everywhere; anything else is left to vmime,
// whose decoder has its own way with bad input (it drops an unfinished last group, for one). Checking
// and decoding in one pass takes a third of the time of a check followed by QByteArray::fromBase64,
// and this runs over every byte of every attachment.
std::optional<QByteArray> decodePlainBase64(std::string_view text) {
    static constexpr std::array<quint8, 256> values = base64Values();
    QByteArray decoded(qsizetype(text.size() / 4 * 3 + 3), Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(decoded.data());
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = in + text.size();
    quint32 bits = 0;
    int letters = 0; // of the group begun
    while (in < end) {
        // Four letters in a row: the usual case, taken without a branch per byte.
        if (letters == 0 && end - in >= 4) {
            const quint32 a = values[in[0]], b = values[in[1]], c = values[in[2]], d = values[in[3]];
            if (((a | b | c | d) & 0xC0) == 0) {
                const quint32 group = a << 18 | b << 12 | c << 6 | d;
                out[0] = quint8(group >> 16);
                out[1] = quint8(group >> 8);
                out[2] = quint8(group);
                out += 3;
                in += 4;
                continue;
            }
        }
        const quint8 value = values[*in];
        if (value == kBase64Pad)
            break;
        ++in;
        if (value == kBase64Blank)
            continue;
        if (value == kBase64Other)
            return std::nullopt;
        bits = bits << 6 | value;
        if (++letters == 4) {
            out[0] = quint8(bits >> 16);
            out[1] = quint8(bits >> 8);
            out[2] = quint8(bits);
            out += 3;
            letters = 0;
            bits = 0;
        }
    }
    int padding = 0;
    for (; in < end; ++in) {
        if (values[*in] == kBase64Pad)
            ++padding;
        else if (values[*in] != kBase64Blank)
            return std::nullopt;
    }
    if (padding > 2 || (letters + padding) % 4 != 0)
        return std::nullopt;
    if (letters >= 2) {
        bits <<= 6 * (4 - letters);
        *out++ = quint8(bits >> 16);
        if (letters == 3)
            *out++ = quint8(bits >> 8);
    }
    decoded.truncate(qsizetype(out - reinterpret_cast<unsigned char*>(decoded.data())));
    return decoded;
}

QByteArray extracted(const vmime::contentHandler& content) {
    std::string decoded;
    vmime::utility::outputStreamStringAdapter out(decoded);
    content.extract(out);
    return QByteArray(decoded.data(), qsizetype(decoded.size()));
}

MailPart partOf(const vmime::bodyPart& node, const Base64Bodies& base64) {
    MailPart part;
    const auto header = node.getHeader();
    try {
        if (const auto field = header->findField(vmime::fields::CONTENT_TYPE))
            part.mediaType = utf8(field->getValue()->generate()).toLower();
    } catch (const std::exception&) {
        // Without a readable type the part counts as text/plain.
    }
    part.fileName = fileName(*header);
    try {
        if (const auto field = header->findField(vmime::fields::CONTENT_DISPOSITION))
            part.disposition = utf8(field->getValue()->generate());
    } catch (const std::exception&) {
        // No disposition.
    }
    if (part.mediaType.startsWith(QLatin1String("multipart/")))
        return part;
    const auto content = node.getBody()->getContents();
    try {
        const auto raw = base64.find(&node);
        std::optional<QByteArray> decoded;
        if (raw != base64.end()) {
            decoded = decodePlainBase64(raw->second);
            part.damaged = !decoded;
        }
        part.content = decoded ? *decoded : extracted(*content);
    } catch (const std::exception&) {
        // Left to the text fallback below.
    }
    // Only a part that decoded to nothing keeps its raw text, for the fallback of whoever saves it.
    if (!part.content.isEmpty())
        return part;
    try {
        std::string raw;
        vmime::utility::outputStreamStringAdapter out(raw);
        content->extractRaw(out);
        part.text = QString::fromLatin1(raw.data(), qsizetype(raw.size()));
    } catch (const std::exception&) {
        // No text either: the part has no content.
    }
    return part;
}

// Depth first, each part before its children, children in order.
QList<MailPart> collectParts(const vmime::bodyPart& root, const Base64Bodies& base64) {
    QList<MailPart> parts;
    std::vector<const vmime::bodyPart*> walk{&root};
    while (!walk.empty()) {
        const vmime::bodyPart* node = walk.back();
        walk.pop_back();
        parts << partOf(*node, base64);
        const auto body = node->getBody();
        for (size_t i = body->getPartCount(); i > 0; --i)
            walk.push_back(body->getPartAt(i - 1).get());
    }
    return parts;
}

// The sender of a mail whose header as a whole could not be read: its From field alone.
QString senderOnly(const std::string& raw) {
    try {
        std::string from;
        bool inFrom = false;
        for (size_t pos = 0; pos < raw.size();) {
            size_t eol = raw.find('\n', pos);
            if (eol == std::string::npos)
                eol = raw.size();
            const std::string_view line = std::string_view(raw).substr(pos, eol - pos);
            if (line.empty() || line == "\r")
                break;
            if (line.front() == ' ' || line.front() == '\t') {
                if (inFrom)
                    from += std::string(line) + '\n';
            } else {
                inFrom = line.size() >= 5 && vmime::utility::stringUtils::isStringEqualNoCase(
                                                 std::string(line.substr(0, 5)), "from:", 5);
                if (inFrom)
                    from += std::string(line) + '\n';
            }
            pos = eol + 1;
        }
        if (from.empty())
            return QStringLiteral("Unbekannt");
        vmime::header header;
        header.parse(from);
        return sender(header);
    } catch (...) {
        return QStringLiteral("Unbekannt");
    }
}

int monthOf(const QString& abbreviation) {
    static const QStringList months{"jan", "feb", "mar", "apr", "may", "jun",
                                    "jul", "aug", "sep", "oct", "nov", "dec"};
    return int(months.indexOf(abbreviation.toLower())) + 1;
}

int zoneSeconds(const QString& zone) {
    if (zone.size() == 5 && (zone[0] == QLatin1Char('+') || zone[0] == QLatin1Char('-'))) {
        const int hours = zone.mid(1, 2).toInt();
        const int minutes = zone.mid(3, 2).toInt();
        return (zone[0] == QLatin1Char('-') ? -1 : 1) * (hours * 3600 + minutes * 60);
    }
    static const QMap<QString, int> named{{"UT", 0},   {"UTC", 0},  {"GMT", 0},  {"Z", 0},
                                          {"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5},
                                          {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7},
                                          {"CET", 1},  {"CEST", 2}, {"MEZ", 1},  {"MESZ", 2}};
    return named.value(zone.toUpper(), 0) * 3600;
}

} // namespace

QString MimeReader::stripControls(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u <= 0x08) || u == 0x0B || u == 0x0C || (u >= 0x0E && u <= 0x1F) || u == 0x7F)
            continue;
        out += c;
    }
    return out;
}

QDateTime MimeReader::parseInternalDate(const QString& input) {
    QString text = input.trimmed();
    text.remove(QLatin1Char('"'));
    text = text.trimmed();
    if (text.isEmpty())
        return {};
    static const QRegularExpression imapDay(QStringLiteral("^(\\d{1,2})-([A-Za-z]{3})-(\\d{4})"));
    text.replace(imapDay, QStringLiteral("\\1 \\2 \\3"));
    static const QRegularExpression rfc5322(QStringLiteral(
        "^(?:[A-Za-z]{3},\\s*)?(\\d{1,2})\\s+([A-Za-z]{3})\\s+(\\d{2,4})\\s+(\\d{1,2}):(\\d{2})"
        "(?::(\\d{2}))?(?:\\s+([+-]\\d{4}|[A-Za-z]{1,5}))?(?:\\s.*)?$"));
    const QRegularExpressionMatch m = rfc5322.match(text);
    if (!m.hasMatch())
        return {};
    const int month = monthOf(m.captured(2));
    int year = m.captured(3).toInt();
    if (m.captured(3).size() <= 2)
        year += year < 50 ? 2000 : 1900;
    const QDate date(year, month, m.captured(1).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (month == 0 || !date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::OffsetFromUTC, zoneSeconds(m.captured(7))).toLocalTime();
}

MailMessage MimeReader::read(const std::string& raw) {
    MailMessage result;
    auto message = std::make_shared<vmime::message>();
    const TreeTeardown teardown(*message);
    // Whatever the parser throws stays here: the mail counts as unreadable, the others go on.
    QString failure;
    try {
        PartTree tree(raw);
        tree.parse(*message);
        const auto header = message->getHeader();
        result.sender = sender(*header);
        result.subject = subject(*header);
        result.messageId = messageId(*header);
        if (tree.tooDeep()) {
            result.readFailure =
                QStringLiteral("Die E-Mail ist tiefer als %1 Ebenen verschachtelt.").arg(kMaxMimeDepth);
            return result;
        }
        result.body = body(message);
        result.parts = collectParts(*message, tree.base64Bodies());
        return result;
    } catch (const std::exception& e) {
        failure = QString::fromLocal8Bit(e.what());
    } catch (...) {
        failure = QStringLiteral("unbekannter Fehler");
    }
    MailMessage unreadable;
    unreadable.sender = senderOnly(raw);
    unreadable.readFailure = QStringLiteral("Die E-Mail kann nicht zerlegt werden (%1).").arg(failure);
    return unreadable;
}

} // namespace vexo::mail
