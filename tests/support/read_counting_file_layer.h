#pragma once

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QString>

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/file_layer.h"

namespace vexo::test {

// The real file layer that counts the reads of each file. Its listings report no status-change time,
// so a version differs only in what a test changed on purpose: size, modification time or identity.
// Safe from any thread.
class ReadCountingFileLayer final : public platform::FileLayer {
public:
    int reads(const QString& path) const {
        const std::lock_guard lock(m_mutex);
        return m_reads.value(QDir::cleanPath(path));
    }

    std::optional<QByteArray> read(const QString& path, QString* error, qint64 offset,
                                   qint64 maxBytes) const override {
        {
            const std::lock_guard lock(m_mutex);
            ++m_reads[QDir::cleanPath(path)];
        }
        return FileLayer::read(path, error, offset, maxBytes);
    }
    std::optional<std::vector<platform::ListedFile>> listFileVersions(const QString& folder,
                                                                      QString* error) const override {
        std::optional<std::vector<platform::ListedFile>> listed = FileLayer::listFileVersions(folder, error);
        if (listed)
            for (platform::ListedFile& file : *listed)
                file.version.changedNs = 0;
        return listed;
    }

private:
    mutable std::mutex m_mutex;
    mutable QHash<QString, int> m_reads;
};

// A change made to a watched file between two listings.
enum class FileChange {
    SameSizeNewTime, // rewritten in place with as many bytes, its time moved on
    SameTimeNewSize, // rewritten in place with more bytes, its time set back to what it was
    Replaced,        // a new file of as many bytes and the same time renamed over it
    StampedInFuture, // rewritten in place with as many bytes by a clock ahead: never settled
};

// Sets the file's modification time.
inline void setModified(const QString& path, const QDateTime& time) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << path.toStdString();
    ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime)) << path.toStdString();
}

// Writes the file whole, then gives it the time.
inline void writeAt(const QString& path, const QByteArray& bytes, const QDateTime& time) {
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    setModified(path, time);
}

// Makes the change to a file whose modification time is `was`; `sameSize` has as many bytes as the
// file held, `otherSize` more.
inline void changeFile(FileChange change, const QString& path, const QDateTime& was,
                       const QByteArray& sameSize, const QByteArray& otherSize) {
    switch (change) {
    case FileChange::SameSizeNewTime:
        writeAt(path, sameSize, was.addSecs(60));
        break;
    case FileChange::SameTimeNewSize:
        writeAt(path, otherSize, was);
        break;
    case FileChange::Replaced: {
        const QString fresh = path + QStringLiteral(".neu");
        writeAt(fresh, sameSize, was);
        ASSERT_EQ(std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()), 0);
        break;
    }
    case FileChange::StampedInFuture:
        writeAt(path, sameSize, QDateTime::currentDateTime().addSecs(3600));
        break;
    }
}

} // namespace vexo::test
