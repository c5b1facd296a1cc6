#include <csignal>

#include <QSignalSpy>

#include <signal.h>
#include <unistd.h>

#include "platform/process_end.h"
#include "support/test_helpers.h"

using namespace vexo::platform;

namespace {

void (*handlerOf(int number))(int) {
    struct sigaction current {};
    ::sigaction(number, nullptr, &current);
    return current.sa_handler;
}

// SIGTERM and SIGINT reach the event loop as a signal instead of ending the process on the spot, and
// the handlers before return when it goes.
TEST(TerminationSignalsTest, TermAndIntArriveOnTheEventLoopAndTheOldHandlersReturn) {
    for (const int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        const auto before = handlerOf(number);
        {
            TerminationSignals terminations;
            QSignalSpy received(&terminations, &TerminationSignals::received);
            ASSERT_EQ(::kill(::getpid(), number), 0);
            ASSERT_TRUE(received.wait(5000)) << "waited for the signal on the event loop";
            EXPECT_EQ(received.takeFirst().at(0).toInt(), number);
        }
        EXPECT_EQ(handlerOf(number), before);
    }
}

} // namespace
