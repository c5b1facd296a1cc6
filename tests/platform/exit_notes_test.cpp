// Each road by which the program ends without its event loop ending still ends it as before (the same
// signal, the same exit status) and leaves a line that the next start logs. Each road runs in a process
// of its own (a death test), which the test then reads after.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/exit_notes.h"

namespace {

using vexo::platform::ExitNote;

constexpr const char* kFolderVariable = "VEXO_EXIT_NOTES_TEST_FOLDER";

struct Ending {
    std::string name;
    std::function<void()> end;
    std::function<bool(int)> ended; // how the process ended, from its wait status
    std::optional<QString> logged;  // how the logged line ends; none: nothing is logged
    bool severe = false;
};

void PrintTo(const Ending& ending, std::ostream* out) {
    *out << ending.name;
}

std::function<bool(int)> killedBy(int signal) {
    return [signal](int status) {
        return WIFSIGNALED(status) && WTERMSIG(status) == signal;
    };
}

std::function<bool(int)> exitedWith(int code) {
    return [code](int status) {
        return WIFEXITED(status) && WEXITSTATUS(status) == code;
    };
}

// The program's end through its own road: after markNormalEnd, main returns.
[[noreturn]] void endNormally(int status) {
    vexo::platform::markNormalEnd();
    std::exit(status);
}

const Ending kEndings[] = {
    {"TerminatedFromOutside", [] { std::raise(SIGTERM); }, killedBy(SIGTERM),
     QStringLiteral("durch das Signal SIGTERM beendet."), false},
    {"Fault", [] { std::raise(SIGILL); }, killedBy(SIGILL),
     QStringLiteral("durch das Signal SIGILL beendet."), true},
    {"UncaughtException",
     [] {
         try {
             throw std::runtime_error("Befund nicht lesbar");
         } catch (...) {
             std::terminate();
         }
     },
     killedBy(SIGABRT), QStringLiteral("wegen eines nicht abgefangenen Fehlers beendet: Befund nicht lesbar"),
     true},
    {"FatalQtError", [] { qFatal("Anzeige verloren (%d)", 7); }, killedBy(SIGABRT),
     QStringLiteral("wegen eines schweren Qt-Fehlers beendet: Anzeige verloren (7)"), true},
    {"ExitInALibrary", [] { std::exit(3); }, exitedWith(3),
     QStringLiteral("durch einen exit-Aufruf einer Bibliothek beendet."), true},
    {"NormalEnd", [] { endNormally(0); }, exitedWith(0), std::nullopt, false},
    // A reader that went away (a tablet's closed connection, a printer command that ended) is a failed
    // write, not the end of the program.
    {"WriteToAPipeWhoseReaderIsGone",
     [] {
         int ends[2];
         if (::pipe(ends) != 0)
             endNormally(2);
         ::close(ends[0]);
         const bool refused = ::write(ends[1], "x", 1) < 0 && errno == EPIPE;
         endNormally(refused ? 0 : 1);
     },
     exitedWith(0), std::nullopt, false},
};

class ExitNotesTest : public ::testing::TestWithParam<Ending> {
protected:
    void SetUp() override {
        // A process of its own, started afresh, rather than a fork of this one with its threads.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // That process runs this again and takes the folder this one made.
        if (qEnvironmentVariableIsEmpty(kFolderVariable)) {
            m_folder.emplace();
            ASSERT_TRUE(m_folder->isValid());
            qputenv(kFolderVariable, QFile::encodeName(m_folder->path()));
        }
    }
    void TearDown() override {
        if (m_folder)
            qunsetenv(kFolderVariable);
    }
    static QString notePath() {
        return QDir(qEnvironmentVariable(kFolderVariable)).filePath(QStringLiteral("exit_notes.txt"));
    }

    std::optional<QTemporaryDir> m_folder;
};

TEST_P(ExitNotesTest, EndsAsBeforeAndTheNextStartLogsIt) {
    const Ending& ending = GetParam();
    EXPECT_EXIT(
        {
            vexo::platform::installExitNotes(notePath());
            ending.end();
        },
        ending.ended, "");
    const QList<ExitNote> left = vexo::platform::takeExitNotes(notePath());
    if (!ending.logged) {
        EXPECT_TRUE(left.isEmpty()) << left.value(0).text.toStdString();
        return;
    }
    ASSERT_EQ(left.size(), 1);
    static const QRegularExpression when(QStringLiteral(
        "^Vexooffice wurde beim letzten Lauf am \\d\\d\\.\\d\\d\\.\\d{4} um \\d\\d:\\d\\d:\\d\\d "));
    EXPECT_TRUE(when.match(left[0].text).hasMatch()) << left[0].text.toStdString();
    EXPECT_TRUE(left[0].text.endsWith(*ending.logged)) << left[0].text.toStdString();
    EXPECT_EQ(left[0].severe, ending.severe);
    EXPECT_TRUE(vexo::platform::takeExitNotes(notePath()).isEmpty()) << "logged once";
}

INSTANTIATE_TEST_SUITE_P(Roads, ExitNotesTest, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<Ending>& info) { return info.param.name; });

} // namespace
