/*
 * Runs real shell commands through SystemProcessRunner and checks the exit code and output it
 * hands back, both for a program that ends by itself and for one that exceeds its time limit.
 */
#include <gtest/gtest.h>

#include "platform/process_runner.h"
#include "support/run_sync.h"

namespace vexo::test {
namespace {

// A program that outlives its time is killed and reaped; what it wrote before is kept.
TEST(SystemProcessRunnerTest, AProgramPastItsTimeIsKilledWithWhatItWrote) {
    platform::SystemProcessRunner runner;
    // With exec, sleep takes the shell's place, so the kill after 300 ms hits the sleeping process
    // itself and no child is left holding the output pipe.
    const platform::ProcessResult result = test::runSync(runner.run(
        QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo teilweise; exec sleep 30")}, 300));
    EXPECT_TRUE(result.started);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput.trimmed(), QByteArray("teilweise"));
}

TEST(SystemProcessRunnerTest, AFinishedProgramGivesItsExitCodeAndOutput) {
    platform::SystemProcessRunner runner;
    const platform::ProcessResult result = test::runSync(runner.run(
        QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo fertig; exit 3")}, 10000));
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.standardOutput.trimmed(), QByteArray("fertig"));
}

} // namespace
} // namespace vexo::test
