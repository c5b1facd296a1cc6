#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vexo::platform {

// What a look at one path found; all false/empty when nothing is there (a link whose target is gone
// is only isSymLink).
struct FileStat {
    bool exists = false;
    bool isDir = false;
    bool isFile = false; // a regular file: no FIFO, device or socket
    bool isSymLink = false;
    bool readable = false;
    bool writable = false;
    qint64 size = 0;
    QDateTime lastModified;
};

// What tells one state of a file from another without reading it: writing changes its size or times,
// replacing it (a new file renamed over the name) its identity.
struct FileVersion {
    qint64 size = 0;
    qint64 modifiedNs = 0; // since the epoch
    qint64 changedNs = 0;  // the last change of content or attributes, since the epoch
    quint64 device = 0;
    quint64 inode = 0;

    bool operator==(const FileVersion&) const = default;
};

// One plain file of a folder listing with its version.
struct ListedFile {
    QString name;
    FileVersion version;
    // Written long enough before the listing that a later write shows in the version: file systems
    // stamp times in steps (up to two seconds), and a second write in the step of the first looks like
    // none.
    bool settled = false;
};

// The file operations the program performs on paths that come from settings (GDT folders, the forms
// configuration folder, template and document folders). Any of them can hang for long on a dead
// network share, so they are called only on a FileWorker's thread; a test puts in a stand-in that
// holds its calls to show that the window goes on meanwhile. The calls are safe from any thread.
class FileLayer {
public:
    enum class CreateResult { Created, Exists, Failed };
    // Who may read a file we write: OwnerOnly for a file that carries a secret.
    enum class Access { Default, OwnerOnly };

    // Why read, copy and canOpenForAppend refuse a path that is a FIFO, a device or a folder: they open
    // regular files only, and never wait for one to open.
    static const QString kNotRegular;

    virtual ~FileLayer() = default;

    virtual FileStat stat(const QString& path) const;
    // Creates the folder with all missing parents; true when it is a folder afterwards.
    virtual bool makePath(const QString& path, QString* error = nullptr) const;
    // The names of the plain files in a folder (not recursive); nothing when it cannot be listed.
    virtual std::optional<QStringList> listFiles(const QString& folder, QString* error = nullptr) const;
    // The path with every link resolved; empty when it is not there.
    virtual QString canonicalPath(const QString& path) const;
    // How long ago a listed file must have been written to count as settled.
    static constexpr qint64 kSettleNs = 3'000'000'000;
    // listFiles' files, each with its version as it was looked at.
    virtual std::optional<std::vector<ListedFile>> listFileVersions(const QString& folder,
                                                                    QString* error = nullptr) const;
    // The names of the hidden plain files in a folder (those listFiles leaves out); nothing when it
    // cannot be listed.
    virtual std::optional<QStringList> listHiddenFiles(const QString& folder, QString* error = nullptr) const;
    // Up to maxBytes (all when negative) from offset; nothing when the file cannot be read or is no
    // regular file.
    virtual std::optional<QByteArray> read(const QString& path, QString* error = nullptr, qint64 offset = 0,
                                           qint64 maxBytes = -1) const;
    // Copies to a new file and makes the copy durable (data and folder entry) before it returns. On
    // failure error says why (for a full or read-only target folder in the program's own words).
    virtual bool copy(const QString& from, const QString& to, QString* error = nullptr) const;
    // Creates the file only when no file of that name exists, writes the bytes and flushes them to
    // the disk before it returns Created.
    virtual CreateResult createNew(const QString& path, const QByteArray& bytes,
                                   QString* error = nullptr) const;
    // Replaces the file as a whole or not at all: the bytes go to a temporary file in the same folder
    // (created with its missing parents), which is flushed and renamed over the old one, so a reader
    // or a crash never meets half a file. With OwnerOnly the new file is readable by its owner alone
    // before it takes the name.
    virtual bool writeAtomic(const QString& path, const QByteArray& bytes, QString* error = nullptr,
                             Access access = Access::Default) const;
    // Makes an existing file readable and writable by its owner alone; false when that fails.
    virtual bool restrictToOwner(const QString& path) const;
    // Never replaces: false when a file of the new name exists. On failure error says why.
    virtual bool rename(const QString& from, const QString& to, QString* error = nullptr) const;
    // Makes the folder's entries (files created, renamed or deleted in it) durable, as fsync does for a
    // file's data: without it a power cut can leave a synced file under its old name or none.
    virtual bool syncFolder(const QString& folder, QString* error = nullptr) const;
    // Deletes the file; true when it was deleted. On failure error says why.
    virtual bool remove(const QString& path, QString* error = nullptr) const;
    // True when the file can be opened for appending (no other program holds it locked).
    virtual bool canOpenForAppend(const QString& path) const;
};

} // namespace vexo::platform
