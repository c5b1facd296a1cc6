#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace vexo::platform {
class FileLayer;
}

namespace vexo::core::files {

// A watched file that was left unread because it is larger than its kind allows, or because it is no
// regular file at all (a FIFO or a device, which could hold the reader for ever).
struct OversizeFile {
    QString path;
    qint64 size = 0;
    QDateTime modified;
    qint64 limit = 0;
    bool notRegular = false;

    bool operator==(const OversizeFile&) const = default;
};

// How large each kind of file the program reads again and again from watched folders may be. A file
// above its limit is not read at all: what it holds cannot be what the kind is for, and parsing it
// at every refresh would cost seconds and a gigabyte each time.
class FileSizeLimit {
public:
    // .meta and .json sidecars hold a few keys (patient, title, mail date) and a list of diagnoses:
    // a few KB; 1 MiB leaves room for thousands of diagnoses.
    static constexpr qint64 kSidecarBytes = 1LL << 20;
    // A transcript is the text of one voice message (ten minutes of speech are some 10 KB) with its
    // notes; 4 MiB leaves room for a long dictation and years of notes.
    static constexpr qint64 kTranscriptBytes = 4LL << 20;
    // GDT files: gdt::kMaxGdtFileBytes, owned by the GDT reader below this folder.

    // The file's bytes when it is a regular file no larger than limit; none when it cannot be read, is
    // larger or is no regular file (then, when oversize is given, it is added there). Runs on a
    // platform::FileWorker.
    static std::optional<QByteArray> read(const platform::FileLayer& files, const QString& path, qint64 limit,
                                          QList<OversizeFile>* oversize = nullptr, QString* error = nullptr);
};

} // namespace vexo::core::files
