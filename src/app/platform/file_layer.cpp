#include "platform/file_layer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/write_refusal.h"

namespace vexo::platform {

namespace {

bool listable(const QDir& dir, QString* error) {
    if (dir.exists() && dir.isReadable())
        return true;
    if (error)
        *error = dir.exists() ? QStringLiteral("Zugriff verweigert") : QStringLiteral("Ordner fehlt");
    return false;
}

// Why writing path failed: the program's words for a full disk or a folder it may not write, else the
// system's. errorNumber is errno right after the failed call, taken only where the file's own text is that
// number's (errno may be left over from an earlier call); Qt reports a full disk as a resource error.
QString writeFailure(const QFileDevice& file, const QString& path, int errorNumber) {
    const bool errnoIsTheCause = file.errorString() == QString::fromLocal8Bit(std::strerror(errorNumber));
    const int cause = file.error() == QFileDevice::ResourceError ? ENOSPC : errnoIsTheCause ? errorNumber : 0;
    const QString refusal = writeRefusalText(QFileInfo(path).absolutePath(), cause);
    return refusal.isEmpty() ? file.errorString() : refusal;
}

// Opens path without waiting and keeps it only when it is a regular file: a FIFO or a device under a
// watched name would hold the file worker in open() or read() until someone writes to it, and with it
// every module's file work. -1 when it cannot be opened or is no regular file (error says which).
int openRegular(const QString& path, int flags, QString* error) {
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        if (error)
            *error = FileLayer::kNotRegular;
        return -1;
    }
    return fd;
}

// The names of a folder's entries that pass filters, sorted by name ignoring case as QDir sorts them.
// Only the names are kept: QDir::entryList holds a QFileInfo for every entry until it returns, which
// for an inbox of 100,000 files is tens of megabytes.
bool comesFirst(const QString& a, const QString& b) {
    const int r = a.compare(b, Qt::CaseInsensitive);
    return r != 0 ? r < 0 : a < b;
}

QStringList entryNames(const QString& folder, QDir::Filters filters) {
    QStringList names;
    QDirIterator entries(folder, filters);
    while (entries.hasNext()) {
        entries.next();
        names.append(entries.fileName());
    }
    std::sort(names.begin(), names.end(), &comesFirst);
    return names;
}

qint64 nanoseconds(const timespec& time) {
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

} // namespace

const QString FileLayer::kNotRegular = QStringLiteral("keine reguläre Datei");

FileStat FileLayer::stat(const QString& path) const {
    const QFileInfo info(path);
    FileStat result;
    result.isSymLink = info.isSymLink();
    result.exists = info.exists();
    if (!result.exists)
        return result;
    result.isDir = info.isDir();
    result.isFile = info.isFile();
    result.readable = info.isReadable();
    result.writable = info.isWritable();
    result.size = info.size();
    result.lastModified = info.lastModified();
    return result;
}

bool FileLayer::makePath(const QString& path, QString* error) const {
    if (QFileInfo(path).isDir())
        return true;
    if (QDir().mkpath(path) && QFileInfo(path).isDir())
        return true;
    if (error)
        *error = QFileInfo::exists(path) ? QStringLiteral("kein Ordner: ") + path
                                         : QStringLiteral("Ordner konnte nicht angelegt werden: ") + path;
    return false;
}

QString FileLayer::canonicalPath(const QString& path) const {
    return QFileInfo(path).canonicalFilePath();
}

std::optional<QStringList> FileLayer::listFiles(const QString& folder, QString* error) const {
    const QDir dir(folder);
    if (!listable(dir, error))
        return std::nullopt;
    return entryNames(folder, QDir::Files | QDir::NoDotAndDotDot);
}

std::optional<std::vector<ListedFile>> FileLayer::listFileVersions(const QString& folder,
                                                                   QString* error) const {
    if (!listable(QDir(folder), error))
        return std::nullopt;
    // One pass over the entries with one stat each, as listFiles sees them: names starting with a dot
    // are hidden, links count by what they lead to, only regular files.
    DIR* const entries = ::opendir(QFile::encodeName(folder).constData());
    if (!entries) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    // The file system's stamps are set by the real time, which the program's clock only stands in for.
    const qint64 settledBefore = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count() -
                                 kSettleNs;
    std::vector<ListedFile> files;
    while (const dirent* entry = ::readdir(entries)) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat info {};
        if (::fstatat(::dirfd(entries), entry->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode))
            continue;
        const qint64 modified = nanoseconds(info.st_mtim);
        files.push_back(ListedFile{QFile::decodeName(entry->d_name),
                                   FileVersion{qint64(info.st_size), modified, nanoseconds(info.st_ctim),
                                               quint64(info.st_dev), quint64(info.st_ino)},
                                   modified < settledBefore});
    }
    ::closedir(entries);
    // In listFiles' order, each name folded once rather than at every comparison: a hundred thousand
    // names are a million and a half comparisons.
    std::vector<std::pair<QString, qsizetype>> keys;
    keys.reserve(files.size());
    for (qsizetype i = 0; i < qsizetype(files.size()); ++i)
        keys.emplace_back(files[size_t(i)].name.toCaseFolded(), i);
    std::sort(keys.begin(), keys.end(), [&files](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first
                                  : files[size_t(a.second)].name < files[size_t(b.second)].name;
    });
    std::vector<ListedFile> sorted;
    sorted.reserve(files.size());
    for (const auto& [key, at] : keys)
        sorted.push_back(std::move(files[size_t(at)]));
    return sorted;
}

std::optional<QStringList> FileLayer::listHiddenFiles(const QString& folder, QString* error) const {
    const QDir dir(folder);
    if (!listable(dir, error))
        return std::nullopt;
    QStringList names = entryNames(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    names.removeIf([](const QString& name) { return !name.startsWith(QLatin1Char('.')); });
    return names;
}

std::optional<QByteArray> FileLayer::read(const QString& path, QString* error, qint64 offset,
                                          qint64 maxBytes) const {
    const int fd = openRegular(path, O_RDONLY, error);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    if (offset > 0 && !file.seek(offset)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    return maxBytes < 0 ? file.readAll() : file.read(maxBytes);
}

bool FileLayer::copy(const QString& from, const QString& to, QString* error) const {
    // A FIFO or a device is never copied: QFile::copy would wait on it, or copy without end.
    const int probe = openRegular(from, O_RDONLY, error);
    if (probe < 0)
        return false;
    ::close(probe);
    QFile source(from);
    if (!source.copy(to)) {
        // Qt words a failed write of the copy as "Failure to write block"; errno still holds the cause.
        const int cause = errno;
        if (error) {
            const QString refusal = writeRefusalText(QFileInfo(to).absolutePath(), cause);
            *error = refusal.isEmpty() ? source.errorString() : refusal;
        }
        return false;
    }
    // A copy is the first half of a move: its data and its folder entry are on the disk before the
    // caller may delete the source, so a power cut never leaves an empty copy and no original.
    QFile written(to);
    const bool synced = written.open(QIODevice::ReadOnly) && ::fsync(written.handle()) == 0;
    const int cause = errno;
    written.close();
    if (!synced) {
        if (error)
            *error = writeFailure(written, to, cause);
        return false;
    }
    return syncFolder(QFileInfo(to).absolutePath(), error);
}

FileLayer::CreateResult FileLayer::createNew(const QString& path, const QByteArray& bytes,
                                             QString* error) const {
    QFile file(path);
    // Created exclusively, so two writers choosing the same name never share a file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        const int cause = errno;
        if (QFileInfo::exists(path))
            return CreateResult::Exists;
        if (error)
            *error = writeFailure(file, path, cause);
        return CreateResult::Failed;
    }
    const bool written = file.write(bytes) == bytes.size() && file.flush() && ::fsync(file.handle()) == 0;
    const int cause = errno;
    if (!written && error)
        *error = writeFailure(file, path, cause);
    file.close();
    return written ? CreateResult::Created : CreateResult::Failed;
}

bool FileLayer::writeAtomic(const QString& path, const QByteArray& bytes, QString* error,
                            Access access) const {
    if (!makePath(QFileInfo(path).absolutePath(), error))
        return false;
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok && access == Access::OwnerOnly)
        ok = file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (ok && file.write(bytes) == bytes.size() && file.commit())
        return true;
    const int cause = errno;
    if (error)
        *error = writeFailure(file, path, cause);
    return false;
}

bool FileLayer::restrictToOwner(const QString& path) const {
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool FileLayer::rename(const QString& from, const QString& to, QString* error) const {
    QFile file(from);
    if (file.rename(to))
        return true;
    const int cause = errno;
    if (!error)
        return false;
    // A rename writes both folders; Qt's words for a refused one are not always errno's, so the folder
    // that may not be written is named by looking.
    for (const QString& folder : {QFileInfo(to).absolutePath(), QFileInfo(from).absolutePath()}) {
        const QFileInfo info(folder);
        if (info.isDir() && !info.isWritable()) {
            *error = writeRefusalText(folder, EACCES);
            return false;
        }
    }
    *error = writeFailure(file, to, cause);
    return false;
}

bool FileLayer::syncFolder(const QString& folder, QString* error) const {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

bool FileLayer::remove(const QString& path, QString* error) const {
    QFile file(path);
    if (file.remove())
        return true;
    const int cause = errno;
    if (error)
        *error = writeFailure(file, path, cause);
    return false;
}

bool FileLayer::canOpenForAppend(const QString& path) const {
    const int fd = openRegular(path, O_WRONLY | O_APPEND, nullptr);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace vexo::platform
