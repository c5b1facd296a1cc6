#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>

#include <dlfcn.h>
#include <unistd.h>

#include "platform/file_layer.h"

namespace vexo::test {

class RecordingFileLayer;

namespace detail {
// The recording layer whose call this thread is in: the data syncs the real layer makes inside a call
// are written down by the one that made the call.
inline thread_local const RecordingFileLayer* t_recordingCall = nullptr;
void noteSync(const RecordingFileLayer& layer, int fd);
} // namespace detail

// The real file layer that writes down, in order, every step that changes the disk or makes a change
// durable: "create <path>", "writeAtomic <path>", "copy <from> -> <to>", "syncFolder <folder>",
// "rename <from> -> <to>", "remove <path>", and, as a step makes them, the system's "fsync <path>" of
// files and folders (a copy's data and folder entry show as its fsync lines before the next step).
// One step can be cut off (fsyncs are not steps of their own): with Cut::Fail it reports a failure and
// changes nothing; with Cut::Kill the program ends there (Killed is thrown), as with a power cut or
// kill -9, after a write left half its bytes: a new file under its own name, a replacement or a copy
// under a temporary name beside it (".<name>.cut"), as the real layer writes them. Safe from any thread.
class RecordingFileLayer : public platform::FileLayer {
public:
    enum class Cut { Fail, Kill };
    // The program's end in the middle of a step.
    struct Killed {};

    // Cuts off the step with this number (0 for the first step); none when negative.
    void cutAt(int step, Cut how) {
        const std::lock_guard lock(m_mutex);
        m_cutAt = step;
        m_cut = how;
    }
    // Every line so far, steps and fsyncs.
    QStringList lines() const {
        const std::lock_guard lock(m_mutex);
        return m_lines;
    }
    // How many steps were taken so far.
    int steps() const {
        const std::lock_guard lock(m_mutex);
        return m_steps;
    }
    // Whether the cut step was reached.
    bool cutReached() const {
        const std::lock_guard lock(m_mutex);
        return m_cutAt >= 0 && m_steps > m_cutAt;
    }
    // Called before each step with its line, on the thread of the call: a test looks at what else is
    // on the disk at that moment.
    void onStep(std::function<void(const QString&)> probe) {
        const std::lock_guard lock(m_mutex);
        m_probe = std::move(probe);
    }

    CreateResult createNew(const QString& path, const QByteArray& bytes, QString* error) const override {
        if (const std::optional<Cut> cut = step(QStringLiteral("create ") + path)) {
            if (*cut == Cut::Fail)
                return failed(error, CreateResult::Failed);
            writeHalf(path, bytes);
            throw Killed();
        }
        const InCall call(this);
        return FileLayer::createNew(path, bytes, error);
    }
    bool writeAtomic(const QString& path, const QByteArray& bytes, QString* error,
                     Access access) const override {
        if (const std::optional<Cut> cut = step(QStringLiteral("writeAtomic ") + path)) {
            if (*cut == Cut::Fail)
                return failed(error, false);
            // Its temporary file half written beside it; the name itself is never touched.
            writeHalf(cutName(path), bytes);
            throw Killed();
        }
        const InCall call(this);
        return FileLayer::writeAtomic(path, bytes, error, access);
    }
    bool copy(const QString& from, const QString& to, QString* error) const override {
        if (const std::optional<Cut> cut =
                step(QStringLiteral("copy ") + from + QStringLiteral(" -> ") + to)) {
            if (*cut == Cut::Fail)
                return failed(error, false);
            // Half the bytes under a temporary name beside the target, as the real copy writes them.
            QFile source(from);
            writeHalf(cutName(to), source.open(QIODevice::ReadOnly) ? source.readAll() : QByteArray());
            throw Killed();
        }
        const InCall call(this);
        return FileLayer::copy(from, to, error);
    }
    bool syncFolder(const QString& folder, QString* error) const override {
        if (!passes(QStringLiteral("syncFolder ") + QDir::cleanPath(folder), error))
            return false;
        const InCall call(this);
        return FileLayer::syncFolder(folder, error);
    }
    bool rename(const QString& from, const QString& to, QString* error) const override {
        if (!passes(QStringLiteral("rename ") + from + QStringLiteral(" -> ") + to, error))
            return false;
        const InCall call(this);
        return FileLayer::rename(from, to, error);
    }
    bool remove(const QString& path, QString* error) const override {
        if (!passes(QStringLiteral("remove ") + path, error))
            return false;
        const InCall call(this);
        return FileLayer::remove(path, error);
    }

private:
    friend void detail::noteSync(const RecordingFileLayer& layer, int fd);

    // Marks this thread as inside a call of this layer, for the syncs the real layer makes in it.
    class InCall {
    public:
        explicit InCall(const RecordingFileLayer* layer)
            : m_outer(detail::t_recordingCall) {
            detail::t_recordingCall = layer;
        }
        ~InCall() { detail::t_recordingCall = m_outer; }
        InCall(const InCall&) = delete;
        InCall& operator=(const InCall&) = delete;

    private:
        const RecordingFileLayer* m_outer;
    };

    // Records the step; the way it is cut off when it is the one.
    std::optional<Cut> step(const QString& line) const {
        std::function<void(const QString&)> probe;
        {
            const std::lock_guard lock(m_mutex);
            probe = m_probe;
        }
        if (probe)
            probe(line);
        const std::lock_guard lock(m_mutex);
        std::optional<Cut> cut;
        if (m_steps == m_cutAt)
            cut = m_cut;
        ++m_steps;
        m_lines << line;
        return cut;
    }
    void note(const QString& line) const {
        const std::lock_guard lock(m_mutex);
        m_lines << line;
    }
    // A step that writes no bytes: true when it may go on.
    bool passes(const QString& line, QString* error) const {
        const std::optional<Cut> cut = step(line);
        if (!cut)
            return true;
        if (*cut == Cut::Kill)
            throw Killed();
        return failed(error, false);
    }
    template <typename R> static R failed(QString* error, R result) {
        if (error)
            *error = QStringLiteral("Eingabe-/Ausgabefehler");
        return result;
    }
    // Where a write cut off in the middle left its temporary file.
    static QString cutName(const QString& path) {
        return QFileInfo(path).dir().filePath(QStringLiteral(".") + QFileInfo(path).fileName() +
                                              QStringLiteral(".cut"));
    }
    static void writeHalf(const QString& path, const QByteArray& bytes) {
        QFile half(path);
        if (half.open(QIODevice::WriteOnly))
            half.write(bytes.left(bytes.size() / 2));
    }

    mutable std::mutex m_mutex;
    mutable QStringList m_lines;
    mutable int m_steps = 0;
    int m_cutAt = -1;
    Cut m_cut = Cut::Fail;
    std::function<void(const QString&)> m_probe;
};

namespace detail {
inline void noteSync(const RecordingFileLayer& layer, int fd) {
    char target[4096];
    const QByteArray link = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(fd);
    const ssize_t size = ::readlink(link.constData(), target, sizeof target);
    if (size > 0)
        layer.note(QStringLiteral("fsync ") + QString::fromLocal8Bit(target, qsizetype(size)));
}
} // namespace detail

} // namespace vexo::test

// The system's fsync, seen on its way from the program's file layer (the test binary's own definition
// comes first for the application library too): inside a call of a recording layer the sync is written
// down, then made.
extern "C" __attribute__((weak)) int fsync(int fd) {
    if (const vexo::test::RecordingFileLayer* layer = vexo::test::detail::t_recordingCall)
        vexo::test::detail::noteSync(*layer, fd);
    using Fsync = int (*)(int);
    static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}
