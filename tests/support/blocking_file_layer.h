#pragma once

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/async.h"
#include "platform/file_layer.h"
#include "run_sync.h"

namespace vexo::test {

// The real file layer behind a gate: while the gate is closed, every call made on a worker thread
// waits there, as calls on a dead network share do. A call made on the UI thread is never held
// (the test would hang instead of failing) but counted, so a test can demand there were none.
class BlockingFileLayer final : public platform::FileLayer {
public:
    void close() {
        const std::lock_guard lock(m_mutex);
        m_open = false;
    }
    void open() {
        {
            const std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_gate.notify_all();
    }
    // Calls waiting at the closed gate right now.
    int held() const {
        const std::lock_guard lock(m_mutex);
        return m_held;
    }
    int uiThreadCalls() const {
        const std::lock_guard lock(m_mutex);
        return m_uiThreadCalls;
    }
    // Calls of one operation ("listFiles", "listFileVersions", "createNew", …) that got through the gate so
    // far.
    int passed(const QString& operation) const {
        const std::lock_guard lock(m_mutex);
        return int(m_passed.count(operation));
    }

    platform::FileStat stat(const QString& path) const override {
        enter(QStringLiteral("stat"));
        return FileLayer::stat(path);
    }
    bool makePath(const QString& path, QString* error) const override {
        enter(QStringLiteral("makePath"));
        return FileLayer::makePath(path, error);
    }
    std::optional<QStringList> listFiles(const QString& folder, QString* error) const override {
        enter(QStringLiteral("listFiles"));
        return FileLayer::listFiles(folder, error);
    }
    std::optional<std::vector<platform::ListedFile>> listFileVersions(const QString& folder,
                                                                      QString* error) const override {
        enter(QStringLiteral("listFileVersions"));
        return FileLayer::listFileVersions(folder, error);
    }
    std::optional<QByteArray> read(const QString& path, QString* error, qint64 offset,
                                   qint64 maxBytes) const override {
        enter(QStringLiteral("read"));
        return FileLayer::read(path, error, offset, maxBytes);
    }
    bool copy(const QString& from, const QString& to, QString* error) const override {
        enter(QStringLiteral("copy"));
        return FileLayer::copy(from, to, error);
    }
    CreateResult createNew(const QString& path, const QByteArray& bytes, QString* error) const override {
        enter(QStringLiteral("createNew"));
        return FileLayer::createNew(path, bytes, error);
    }
    bool writeAtomic(const QString& path, const QByteArray& bytes, QString* error,
                     Access access) const override {
        enter(QStringLiteral("writeAtomic"));
        return FileLayer::writeAtomic(path, bytes, error, access);
    }
    bool rename(const QString& from, const QString& to, QString* error) const override {
        enter(QStringLiteral("rename"));
        return FileLayer::rename(from, to, error);
    }
    bool remove(const QString& path, QString* error) const override {
        enter(QStringLiteral("remove"));
        return FileLayer::remove(path, error);
    }
    bool canOpenForAppend(const QString& path) const override {
        enter(QStringLiteral("canOpenForAppend"));
        return FileLayer::canOpenForAppend(path);
    }

private:
    void enter(const QString& operation) const {
        std::unique_lock lock(m_mutex);
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            ++m_uiThreadCalls;
        } else {
            ++m_held;
            m_gate.wait(lock, [this] { return m_open; });
            --m_held;
        }
        m_passed << operation;
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_gate;
    mutable bool m_open = true;
    mutable int m_held = 0;
    mutable int m_uiThreadCalls = 0;
    mutable QStringList m_passed;
};

// The UI thread is free: a timer keeps firing and another coroutine runs to its end.
inline void expectUiLoopRuns() {
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks]() { ++ticks; });
    timer.start(1);
    EXPECT_TRUE(QTest::qWaitFor([&ticks]() { return ticks >= 3; }, 5000));
    bool finished = false;
    const auto other = [&finished]() -> QCoro::Task<> {
        co_await platform::sleepFor(1);
        finished = true;
    };
    test::runSync(other());
    EXPECT_TRUE(finished);
}

} // namespace vexo::test
