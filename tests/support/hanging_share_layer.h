#pragma once

#include <QCoreApplication>
#include <QThread>

#include <condition_variable>
#include <mutex>

#include "platform/file_layer.h"

namespace vexo::test {

// The real file layer with one folder on a share that stops answering on demand: while it hangs,
// every call on a path inside it made on a worker thread waits, as calls on a dead network mount do
// (a FUSE file system would do the same, but needs fusermount and a kernel module CI may not have).
// Calls on the UI thread are never held (the test would hang instead of failing) but counted.
class HangingShareLayer final : public platform::FileLayer {
public:
    explicit HangingShareLayer(QString share)
        : m_share(std::move(share)) {}

    void hang() {
        const std::lock_guard lock(m_mutex);
        m_hanging = true;
    }
    void answer() {
        {
            const std::lock_guard lock(m_mutex);
            m_hanging = false;
        }
        m_gate.notify_all();
    }
    // Calls waiting in the share right now.
    int held() const {
        const std::lock_guard lock(m_mutex);
        return m_held;
    }
    int uiThreadCalls() const {
        const std::lock_guard lock(m_mutex);
        return m_uiThreadCalls;
    }

    platform::FileStat stat(const QString& path) const override {
        enter(path);
        return FileLayer::stat(path);
    }
    bool makePath(const QString& path, QString* error) const override {
        enter(path);
        return FileLayer::makePath(path, error);
    }
    std::optional<QStringList> listFiles(const QString& folder, QString* error) const override {
        enter(folder);
        return FileLayer::listFiles(folder, error);
    }
    std::optional<std::vector<platform::ListedFile>> listFileVersions(const QString& folder,
                                                                      QString* error) const override {
        enter(folder);
        return FileLayer::listFileVersions(folder, error);
    }
    std::optional<QStringList> listHiddenFiles(const QString& folder, QString* error) const override {
        enter(folder);
        return FileLayer::listHiddenFiles(folder, error);
    }
    std::optional<QByteArray> read(const QString& path, QString* error, qint64 offset,
                                   qint64 maxBytes) const override {
        enter(path);
        return FileLayer::read(path, error, offset, maxBytes);
    }
    bool copy(const QString& from, const QString& to, QString* error) const override {
        enter(from);
        enter(to);
        return FileLayer::copy(from, to, error);
    }
    CreateResult createNew(const QString& path, const QByteArray& bytes, QString* error) const override {
        enter(path);
        return FileLayer::createNew(path, bytes, error);
    }
    bool writeAtomic(const QString& path, const QByteArray& bytes, QString* error,
                     Access access) const override {
        enter(path);
        return FileLayer::writeAtomic(path, bytes, error, access);
    }
    bool restrictToOwner(const QString& path) const override {
        enter(path);
        return FileLayer::restrictToOwner(path);
    }
    bool rename(const QString& from, const QString& to, QString* error) const override {
        enter(from);
        enter(to);
        return FileLayer::rename(from, to, error);
    }
    bool syncFolder(const QString& folder, QString* error) const override {
        enter(folder);
        return FileLayer::syncFolder(folder, error);
    }
    bool remove(const QString& path, QString* error) const override {
        enter(path);
        return FileLayer::remove(path, error);
    }
    bool canOpenForAppend(const QString& path) const override {
        enter(path);
        return FileLayer::canOpenForAppend(path);
    }

private:
    void enter(const QString& path) const {
        if (path != m_share && !path.startsWith(m_share + QLatin1Char('/')))
            return;
        std::unique_lock lock(m_mutex);
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            ++m_uiThreadCalls;
            return;
        }
        ++m_held;
        m_gate.wait(lock, [this] { return !m_hanging; });
        --m_held;
    }

    const QString m_share;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_gate;
    bool m_hanging = false;
    mutable int m_held = 0;
    mutable int m_uiThreadCalls = 0;
};

} // namespace vexo::test
