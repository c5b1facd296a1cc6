/*
 * Turns field contents into length-prefixed GDT lines, hands finished records over as files, reads
 * such files back into a field map and maps local paths to UNC form. Content is cleaned and
 * encoded before it is cut into lines, because the lengths must count what is finally written.
 * Reading runs the other way: a size-limited read, Latin-1 decoding, splitting at line ends and
 * joining of continued fields. The coroutine versions only prepare a job and let the plain
 * versions do the work on the file worker. No state is kept between calls.
 */
#include "core/gdt/gdt_utils.h"

#include <QDir>

#include <algorithm>

#include "core/gdt/gdt_error.h"
#include "platform/bounded_read.h"
#include "platform/file_worker.h"

namespace vexo::gdt {

namespace {

// Characters of code page 437 above 127 that the practice systems expect; all others become "?".
char cp437Byte(char16_t c) {
    // Lines from createGdtLineBytes arrive with the umlauts and ß already spelled out, so those
    // cases matter only for text given to encodeString directly.
    switch (c) {
    case u'Ä':
        return char(0x8E);
    case u'Ö':
        return char(0x99);
    case u'Ü':
        return char(0x9A);
    case u'ä':
        return char(0x84);
    case u'ö':
        return char(0x94);
    case u'ü':
        return char(0x81);
    case u'ß':
        return char(0xE1);
    case u'§':
        // This byte lies in the control range, yet it is kept in a record: control characters are
        // blanked in the text before it is encoded, not in the bytes afterwards.
        return char(0x15);
    case u'°':
        return char(0xF8);
    case u'µ':
        return char(0xE6);
    case u'é':
        return char(0x82);
    case u'â':
        return char(0x83);
    case u'à':
        return char(0x85);
    case u'ç':
        return char(0x87);
    case u'ê':
        return char(0x88);
    case u'ë':
        return char(0x89);
    case u'è':
        return char(0x8A);
    case u'ï':
        return char(0x8B);
    case u'î':
        return char(0x8C);
    case u'ì':
        return char(0x8D);
    case u'æ':
        return char(0x91);
    case u'ô':
        return char(0x93);
    case u'ò':
        return char(0x95);
    case u'û':
        return char(0x96);
    case u'ù':
        return char(0x97);
    default:
        return c <= 127 ? char(c) : '?';
    }
}

// Content from outside (names, typed record text, sidecar values) must never start a GDT line of its
// own: what can break a line or a record becomes a blank. U+0080..U+009F stay: that is how a request
// written in code page 437 arrives when read as Latin-1, and echoed fields must come back unchanged.
QString withoutControlCharacters(const QString& text) {
    // Each character is replaced by exactly one blank, so the text keeps its length; a CR LF
    // inside a name leaves two blanks.
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || u == 0x2028 || u == 0x2029)
            c = QLatin1Char(' ');
    }
    return out;
}

// Both line builders pass their content through here before counting, since spelling out makes
// text longer: "Müller" has 6 characters, "Mueller" 7.
QString gdtContent(const QString& content) {
    return sanitizeUmlauts(withoutControlCharacters(content));
}

// The length of a line has three digits: 3 length digits, 4 for the field id and CR LF leave 990 units
// of content. Longer content continues in further lines of the same field.
constexpr qsizetype kMaxLineLength = 999;
constexpr qsizetype kLineOverhead = 9;
constexpr qsizetype kMaxContentUnits = kMaxLineLength - kLineOverhead;

// 4 units of content give 4 + 9 = 13, written "013". The result keeps three digits only while
// units is at most kMaxContentUnits, which both callers ensure with std::min.
QString lengthField(qsizetype units) {
    return QStringLiteral("%1").arg(units + kLineOverhead, 3, 10, QLatin1Char('0'));
}

// Compares whole path components: /mnt/a covers /mnt/a and /mnt/a/x but not /mnt/ab. The root has
// its own case because adding a slash to "/" would demand a path that begins with two.
bool startsWithAt(const QString& path, const QString& mountPoint) {
    if (mountPoint == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path == mountPoint || path.startsWith(mountPoint + QLatin1Char('/'));
}

} // namespace

QString sanitizeUmlauts(const QString& text) {
    QString out = text.normalized(QString::NormalizationForm_C);
    // Capitals become two capitals whatever follows, so "Ärzte" gives "AErzte".
    out.replace(QStringLiteral("Ä"), QStringLiteral("AE"));
    out.replace(QStringLiteral("Ö"), QStringLiteral("OE"));
    out.replace(QStringLiteral("Ü"), QStringLiteral("UE"));
    out.replace(QStringLiteral("ä"), QStringLiteral("ae"));
    out.replace(QStringLiteral("ö"), QStringLiteral("oe"));
    out.replace(QStringLiteral("ü"), QStringLiteral("ue"));
    out.replace(QStringLiteral("ß"), QStringLiteral("ss"));
    return out;
}

QString createGdtLine(const QString& fieldId, const QString& content) {
    // Counted in code points: the line is later encoded one byte per code point.
    const QList<uint> points = gdtContent(content).toUcs4();
    QString lines;
    qsizetype at = 0;
    // The body runs once even for empty content, which gives a line with length 009 that ends
    // after the field id.
    do {
        // Content of 1000 units is cut into 990 and 10, giving lines with the lengths 999 and 019.
        const qsizetype units = std::min(kMaxContentUnits, points.size() - at);
        lines += lengthField(units) + fieldId +
                 QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData() + at), units) +
                 QStringLiteral("\r\n");
        at += units;
    } while (at < points.size());
    return lines;
}

QByteArray createGdtLineBytes(const QString& fieldId, const QString& content, const QString& encoding) {
    // Encoding comes before the cut so that the length counts bytes. In both encodings every byte
    // stands by itself, so a cut after 990 bytes cannot split a character.
    const QByteArray bytes = encodeString(gdtContent(content), encoding);
    QByteArray lines;
    qsizetype at = 0;
    do {
        const qsizetype units = std::min(kMaxContentUnits, bytes.size() - at);
        // The length allows for a field id of exactly four characters; an id of another size would
        // make the digits disagree with the line.
        lines.append((lengthField(units) + fieldId).toLatin1());
        lines.append(bytes.constData() + at, units);
        lines.append("\r\n");
        at += units;
    } while (at < bytes.size());
    return lines;
}

QByteArray encodeString(const QString& text, const QString& encoding) {
    QByteArray out;
    out.reserve(text.size());
    if (encoding == QLatin1String(kGdtEncodingCp437)) {
        for (const QChar c : text)
            out.append(cp437Byte(c.unicode()));
        return out;
    }
    // The first 256 code points are Latin-1, so the value is the byte. Going by code points gives
    // a character beyond U+FFFF a single "?".
    for (const char32_t cp : text.toUcs4())
        out.append(cp <= 0xFF ? char(cp) : '?');
    return out;
}

QString generateGdtTimestamp(const platform::Clock& clock) {
    const QDateTime now = clock.now().toLocalTime();
    const QDate d = now.date();
    const QTime t = now.time();
    // 7 March 2025, 14:05 and 42 ms gives "0420514070325". Seconds are not part of it, so
    // different moments can share a stamp; the suffix loop in writeGdtFile settles such clashes.
    return QStringLiteral("%1%2%3%4%5%6")
        .arg(t.msec(), 3, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.year() % 100, 2, 10, QLatin1Char('0'));
}

QString writeGdtFile(const platform::FileLayer& files, const QString& folder, const QByteArray& bytes,
                     const QString& stamp) {
    QString error;
    if (!files.makePath(folder, &error))
        throw GdtError(QStringLiteral("GDT-Ordner konnte nicht angelegt werden: ") + folder);

    const QDir dir(folder);
    QString suffix;
    // Each round tries one pair of names, and the loop has no upper limit: it ends by returning
    // the path or by throwing.
    for (int n = 1;; ++n) {
        const QString finalPath =
            dir.filePath(QStringLiteral("GDTIMP_") + stamp + suffix + QStringLiteral(".GDT"));
        const QString tempPath =
            dir.filePath(QStringLiteral("TEMP_") + stamp + suffix + QStringLiteral(".tmp"));
        // Prepared for the next round before the checks, because both continue statements skip the
        // rest of the body. The first round has no suffix, the second uses "_1".
        suffix = QStringLiteral("_%1").arg(n);
        if (files.stat(finalPath).exists)
            continue;
        switch (files.createNew(tempPath, bytes, &error)) {
        // A temporary name already in use is left to its owner, and the next suffix is tried; the
        // continue belongs to the for loop, not to the switch.
        case platform::FileLayer::CreateResult::Exists:
            continue;
        case platform::FileLayer::CreateResult::Failed:
            throw GdtError(QStringLiteral("GDT-Datei konnte nicht geschrieben werden: ") + tempPath +
                           QStringLiteral(" (") + error + QLatin1Char(')'));
        case platform::FileLayer::CreateResult::Created:
            // Leaves only the switch, so the rename follows.
            break;
        }
        // The GDTIMP name appears only once the bytes are complete, so a program looking for that
        // name does not pick up a half-written record.
        if (!files.rename(tempPath, finalPath, &error))
            throw GdtError(QStringLiteral("GDT-Datei konnte nicht umbenannt werden: ") + tempPath +
                           QStringLiteral(" (") + error + QLatin1Char(')'));
        return finalPath;
    }
}

QCoro::Task<QString> writeGdtFile(platform::FileWorker& files, QString folder, QByteArray bytes,
                                  const platform::Clock& clock) {
    // The clock is a reference and is read only here, before the co_await; the job gets the
    // finished stamp.
    const QString stamp = generateGdtTimestamp(clock);
    auto job = [folder, bytes, stamp](const platform::FileLayer& layer) {
        // The FileLayer argument selects the plain overload above, so this is no recursion.
        return writeGdtFile(layer, folder, bytes, stamp);
    };
    QCoro::Task<QString> writing = files.run(job);
    QString written = co_await std::move(writing);
    co_return written;
}

QString getWindowsPathForGdt(const QString& path, const MountTable& mounts) {
    try {
        QList<MountEntry> shares = mounts.networkShares();
        // With the longest mount point first, the loop can return at its first match: /mnt/a/b
        // wins over /mnt/a for /mnt/a/b/x.
        std::stable_sort(shares.begin(), shares.end(), [](const MountEntry& a, const MountEntry& b) {
            return a.mountPoint.size() > b.mountPoint.size();
        });
        for (const MountEntry& share : shares) {
            const QString mountPoint = share.mountPoint.trimmed();
            if (mountPoint.isEmpty() || !startsWithAt(path, mountPoint))
                continue;
            QString source = share.source.trimmed();
            if (source.startsWith(QLatin1String("smb://")))
                source.remove(0, 6);
            else if (source.startsWith(QLatin1String("//")))
                source.remove(0, 2);
            // Drops a user part, so "user@server/share" becomes "server/share".
            const qsizetype at = source.indexOf(QLatin1Char('@'));
            if (at >= 0)
                source.remove(0, at + 1);
            const QString root =
                QStringLiteral("\\\\") + QString(source).replace(QLatin1Char('/'), QLatin1Char('\\'));
            // For a share at /mnt/praxis with source //server/daten, /mnt/praxis/gdt/in leaves
            // "/gdt/in" here and ends as \\server\daten\gdt\in. With the root as mount point
            // nothing is cut yet; its slash goes in the next step.
            QString rest = path.mid(mountPoint == QLatin1String("/") ? 0 : mountPoint.size());
            if (rest.startsWith(QLatin1Char('/')))
                rest.remove(0, 1);
            // The path is the mount point itself: the share is returned without a backslash at its
            // end.
            if (rest.isEmpty())
                return root;
            return root + QLatin1Char('\\') + rest.replace(QLatin1Char('/'), QLatin1Char('\\'));
        }
    } catch (...) {
        // The translation is a convenience: an unreadable mount table leaves the path as it is.
    }
    return path;
}

GdtFieldMap parseGdtBytes(const QByteArray& bytes) {
    GdtFieldMap fields;
    const QString text = QString::fromLatin1(bytes);
    // These two carry the state from line to line: the field id of the last accepted line, and
    // whether that line was full and may therefore go on in the next.
    QString previousId;
    bool previousWasFull = false;
    // A field whose text went on over full lines ends like any line: without blanks at its end.
    const auto endContinuation = [&]() {
        // A field whose last line was not full needs nothing here, as that line was trimmed when
        // it was read.
        if (!previousWasFull)
            return;
        QString& value = fields[previousId];
        qsizetype keep = value.size();
        while (keep > 0 && value.at(keep - 1).isSpace())
            --keep;
        value.truncate(keep);
        previousWasFull = false;
    };
    qsizetype start = 0;
    // The end of the text also ends a line, so a last line without CR LF is read. After a closing
    // line break this gives one empty line, which the size check drops.
    while (start <= text.size()) {
        qsizetype end = start;
        while (end < text.size() && text.at(end) != QLatin1Char('\r') && text.at(end) != QLatin1Char('\n'))
            ++end;
        const QString raw = text.mid(start, end - start);
        const QString line = raw.trimmed();
        // Three length digits and four for the field id are the least a line needs. Shorter lines
        // are skipped without touching the state, so an empty line does not interrupt a continued
        // field.
        if (line.size() >= 7) {
            const QString id = line.mid(3, 4);
            // A line of full length whose digits match it exactly may break long text in the middle:
            // its blanks are text, and the next line of the same field goes on with it.
            bool lengthOk = false;
            // The raw line has lost its CR LF, so a full one has 997 characters here: 7 in front
            // and 990 of content.
            const bool full = raw.left(3).toInt(&lengthOk) == kMaxLineLength && lengthOk &&
                              raw.size() + 2 == kMaxLineLength;
            const QString content = full ? raw.mid(7) : line.mid(7);
            // Lines of 990 and 10 units come back as one text of 1000. After a line that was not
            // full, the same field id replaces the earlier content instead.
            if (previousWasFull && id == previousId) {
                fields[id] += content;
            } else {
                // Must run before previousId changes below, because it trims the field that id
                // names.
                endContinuation();
                fields.insert(id, content);
            }
            previousId = id;
            previousWasFull = full;
        }
        // CR LF counts as one line end; a single CR or LF ends a line as well.
        if (end < text.size() - 1 && text.at(end) == QLatin1Char('\r') &&
            text.at(end + 1) == QLatin1Char('\n'))
            ++end;
        start = end + 1;
    }
    // The last field may close with a full line, and no later line would then trim it.
    endContinuation();
    return fields;
}

GdtFieldMap parseGdt(const platform::FileLayer& files, const QString& file) {
    if (!files.stat(file).exists)
        return {};
    QString error;
    const platform::BoundedRead read = platform::readBounded(files, file, kMaxGdtFileBytes, &error);
    if (read.tooLarge || read.notRegular)
        throw GdtError(QStringLiteral("GDT-Datei zu groß: ") + file +
                       QStringLiteral(" (%1 Bytes, höchstens %2)").arg(read.size).arg(kMaxGdtFileBytes));
    if (!read.bytes)
        throw GdtError(QStringLiteral("GDT-Datei konnte nicht gelesen werden: ") + file +
                       QStringLiteral(" (") + error + QLatin1Char(')'));
    return parseGdtBytes(*read.bytes);
}

QCoro::Task<GdtFieldMap> parseGdt(platform::FileWorker& files, QString file) {
    auto job = [file](const platform::FileLayer& layer) {
        return parseGdt(layer, file);
    };
    QCoro::Task<GdtFieldMap> reading = files.run(job);
    GdtFieldMap fields = co_await std::move(reading);
    co_return fields;
}

} // namespace vexo::gdt
