#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include "core/gdt/mount_table.h"
#include "platform/clock.h"

// The one place where GDT lines are formed and encoded, GDT files named and handed over, local paths
// turned into the Windows paths the practice system expects, and GDT request files read. Every
// module that writes GDT goes through these functions.
namespace vexo::gdt {

// Field id → content; the last line of a field id wins.
using GdtFieldMap = QMap<QString, QString>;

// The value of the core setting gdt_encoding that selects code page 437; anything else means Latin-1.
inline constexpr const char* kGdtEncodingCp437 = "1";
inline constexpr const char* kGdtEncodingLatin1 = "2";

// Spells out the seven German special letters (Ä → AE … ß → ss); the text is brought to NFC first
// so that decomposed umlauts are caught as well.
QString sanitizeUmlauts(const QString& text);

// One GDT line in text form ending in CR LF; the length counts the characters of the content.
QString createGdtLine(const QString& fieldId, const QString& content);
// One GDT line in byte form; the length counts the encoded bytes of the content.
QByteArray createGdtLineBytes(const QString& fieldId, const QString& content, const QString& encoding);
// Code page 437 for "1", else Latin-1; characters the code page cannot carry become "?". Never fails.
QByteArray encodeString(const QString& text, const QString& encoding);

// 13 digits of local time: millisecond, minute, hour, day, month, two-digit year.
QString generateGdtTimestamp(const platform::Clock& clock);

// Writes the record as TEMP_<stamp>.tmp, flushes it to disk and renames it to GDTIMP_<stamp>.GDT
// (with _1, _2 … when either name is taken). Returns the final path; throws GdtError.
QString writeGdtFile(const QString& folder, const QByteArray& bytes, const platform::Clock& clock);

// The UNC form (\\server\share\…) of a path on a mounted SMB share, through the longest matching
// mount point; any other path comes back unchanged. Never fails.
QString getWindowsPathForGdt(const QString& path, const MountTable& mounts);

// The field map of a GDT file read as Latin-1; a missing file gives an empty map. Throws GdtError
// when an existing file cannot be read.
GdtFieldMap parseGdt(const QString& file);
GdtFieldMap parseGdtBytes(const QByteArray& bytes);

} // namespace vexo::gdt
