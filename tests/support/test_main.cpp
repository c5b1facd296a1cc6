#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/ui/shell/accessible_popups.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

// CTest runs a whole suite in one process, so its time limit covers many tests; this one holds each
// test to its own limit and names the test that hung.
class TestWatchdog : public ::testing::EmptyTestEventListener {
public:
    explicit TestWatchdog(std::chrono::seconds limit)
        : m_limit(limit)
        , m_thread([this] { watch(); }) {}

    ~TestWatchdog() override {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    void OnTestStart(const ::testing::TestInfo& info) override {
        {
            std::lock_guard lock(m_mutex);
            m_current = std::string(info.test_suite_name()) + "." + info.name();
            m_deadline = std::chrono::steady_clock::now() + m_limit;
            ++m_generation;
        }
        m_wake.notify_all();
    }

    void OnTestEnd(const ::testing::TestInfo&) override {
        {
            std::lock_guard lock(m_mutex);
            m_current.clear();
            ++m_generation;
        }
        m_wake.notify_all();
    }

private:
    void watch() {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            if (m_current.empty()) {
                m_wake.wait(lock);
                continue;
            }
            const auto generation = m_generation;
            if (m_wake.wait_until(lock, m_deadline, [&] { return m_stopping || m_generation != generation; }))
                continue;
            std::fprintf(stderr, "\n%s ran longer than %lld s: stopped as hung\n", m_current.c_str(),
                         static_cast<long long>(m_limit.count()));
            std::fflush(stderr);
            std::_Exit(1);
        }
    }

    const std::chrono::seconds m_limit;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::string m_current;
    std::chrono::steady_clock::time_point m_deadline;
    unsigned long m_generation = 0;
    bool m_stopping = false;
    std::thread m_thread; // last: starts once the members above exist
};

} // namespace

// Every test binary runs inside one QApplication on the offscreen platform.
int main(int argc, char** argv) {
    // Qt wants a private runtime folder; CI runs as root without one.
    QTemporaryDir runtimeDir;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen") {
        // Beside Qt's default screen, the reception PC's: 1024×600 at 125 %, 819×480 as the program
        // sees it. A test that opens a window over a window on it sees what the practice sees.
        QFile config(runtimeDir.filePath(QStringLiteral("screens.json")));
        const bool written =
            config.open(QIODevice::WriteOnly) &&
            config.write(R"({"screens": [{"name": "", "x": 0, "y": 0, "width": 800, "height": 800},
                                         {"name": "reception", "x": 800, "y": 0, "width": 819, "height": 480}]})") >
                0;
        config.close();
        qputenv("QT_QPA_PLATFORM", written ? "offscreen:configfile=" + QFile::encodeName(config.fileName())
                                           : QByteArray("offscreen"));
    }
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
    ::testing::InitGoogleTest(&argc, argv);
    // As the program does before its application exists.
    vexo::core::ui::shell::exposePopupsToScreenReaders();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VexoofficeTests"));

    bool limitSet = false;
    const int limit = qEnvironmentVariableIntValue("VEXO_TEST_TIME_LIMIT", &limitSet);
    if (limitSet && limit > 0)
        ::testing::UnitTest::GetInstance()->listeners().Append(new TestWatchdog(std::chrono::seconds(limit)));

    // CTest runs a suite per process and learns of a skipped test only through the exit code it names
    // here (its SKIP_RETURN_CODE); a failure still wins.
    const int result = RUN_ALL_TESTS();
    bool skipCodeSet = false;
    const int skippedCode = qEnvironmentVariableIntValue("VEXO_SKIPPED_EXIT_CODE", &skipCodeSet);
    if (result == 0 && skipCodeSet && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0)
        return skippedCode;
    return result;
}
