#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include "core/gdt/mount_table.h"
#include "platform/clock.h"
#include "platform/coro.h"

namespace vexo::platform {
class FileLayer;
class FileWorker;
} // namespace vexo::platform

// The one place where GDT lines are formed and encoded, GDT files named and handed over, local paths
// turned into the Windows paths the practice system expects, and GDT request files read. Every
// module that writes GDT goes through these functions.
namespace vexo::gdt {

// Field id → content; the last line of a field id wins.
using GdtFieldMap = QMap<QString, QString>;

// A GDT file carries one patient's record in lines of at most 990 characters: a few KB. A larger
// one is refused unread.
inline constexpr qint64 kMaxGdtFileBytes = 1LL << 20;

// The value of the core setting gdt_encoding that selects code page 437; anything else means Latin-1.
inline constexpr const char* kGdtEncodingCp437 = "1";
inline constexpr const char* kGdtEncodingLatin1 = "2";

// Spells out the seven German special letters (Ä → AE … ß → ss); the text is brought to NFC first
// so that decomposed umlauts are caught as well.
QString sanitizeUmlauts(const QString& text);

// One GDT line in text form ending in CR LF; the length counts the characters of the content. Content
// longer than one line can carry (990 units, so that the length keeps three digits) continues in
// further lines of the same field; parseGdtBytes joins them again.
QString createGdtLine(const QString& fieldId, const QString& content);
// One GDT line in byte form; the length counts the encoded bytes of the content. Long content as above.
QByteArray createGdtLineBytes(const QString& fieldId, const QString& content, const QString& encoding);
// Code page 437 for "1", else Latin-1; characters the code page cannot carry become "?". Never fails.
QByteArray encodeString(const QString& text, const QString& encoding);

// 13 digits of local time: millisecond, minute, hour, day, month, two-digit year.
QString generateGdtTimestamp(const platform::Clock& clock);

// Writes the record as TEMP_<stamp>.tmp, flushes it to disk and renames it to GDTIMP_<stamp>.GDT
// (with _1, _2 … when either name is taken). Returns the final path; throws GdtError. The time stamp
// is that of the call; the folder is touched only on the file worker.
QCoro::Task<QString> writeGdtFile(platform::FileWorker& files, QString folder, QByteArray bytes,
                                  const platform::Clock& clock);
// The same on the file worker's thread, with the time stamp already taken.
QString writeGdtFile(const platform::FileLayer& files, const QString& folder, const QByteArray& bytes,
                     const QString& stamp);

// The UNC form (\\server\share\…) of a path on a mounted SMB share, through the longest matching
// mount point; any other path comes back unchanged. Never fails.
QString getWindowsPathForGdt(const QString& path, const MountTable& mounts);

// The field map of a GDT file read as Latin-1; a missing file gives an empty map. Throws GdtError
// when an existing file cannot be read. The file is read on the file worker.
QCoro::Task<GdtFieldMap> parseGdt(platform::FileWorker& files, QString file);
// The same on the file worker's thread.
GdtFieldMap parseGdt(const platform::FileLayer& files, const QString& file);
// Each line is trimmed; a line of full length followed by lines of the same field is joined with
// them as written, and the joined text loses only the blanks at its end.
GdtFieldMap parseGdtBytes(const QByteArray& bytes);

} // namespace vexo::gdt
