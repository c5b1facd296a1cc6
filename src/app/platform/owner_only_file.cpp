#include "platform/owner_only_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexo::platform {

bool isDirectlyIn(const QString& path, const QString& folder) {
    return QDir::cleanPath(QFileInfo(path).absolutePath()) == QDir::cleanPath(QDir(folder).absolutePath());
}

void keepToOwner(const QString& path) {
    constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile file(path);
    if (!file.exists()) {
        // Created exclusively; a file another process made meanwhile is only narrowed below.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            file.setPermissions(ownerOnly);
            file.close();
            return;
        }
    }
    constexpr QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileDevice::Permissions current = file.permissions();
    if (current & others)
        file.setPermissions(current & ~others);
}

void shareWithFolderGroup(const QString& path) {
    constexpr mode_t kShared = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP;
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: whatever stands under the name, nothing waits for it to open.
    int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kShared);
    if (fd < 0)
        return; // opening the database says why
    struct stat file {};
    struct stat folder {};
    // Only this user's own regular file is changed; another user's stays as its owner made it.
    if (::fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && file.st_uid == ::geteuid()) {
        if (::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folder) == 0 &&
            file.st_gid != folder.st_gid) {
            // Refused when this user is no member of the folder's group: the file keeps the user's own.
            [[maybe_unused]] const int regrouped = ::fchown(fd, uid_t(-1), folder.st_gid);
        }
        if ((file.st_mode & 07777) != kShared)
            ::fchmod(fd, kShared);
    }
    ::close(fd);
}

void applyFileAccess(const QString& path, const QString& localFolder) {
    if (isDirectlyIn(path, localFolder))
        keepToOwner(path);
    else
        shareWithFolderGroup(path);
}

} // namespace vexo::platform
