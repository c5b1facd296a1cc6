/*
 * Runs BringToFront against a fake window manager that records its calls, and checks their order,
 * the effect of overlapping runs and a window that fails. A run restores and shows the window,
 * holds it on top for a while and ends by releasing it and giving it the focus.
 */
#include <QSignalSpy>

#include "startup/bring_to_front.h"
#include "support/recording_log_sink.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

using namespace vexo;
using namespace vexo::startup;

namespace {

class BringToFrontTest : public test::LoggedTest {};

TEST_F(BringToFrontTest, OneRunRestoresShowsAndEndsOnTopOff) {
    test::FakeWindowManager window;
    window.minimized = true;
    BringToFront b(window, logger(core::kMainModule), {5, 5, 5, 5});
    test::runSync(b.run());
    EXPECT_EQ(window.calls.mid(0, 4), QStringList({"restore", "show", "alwaysOnTop:on", "focus"}));
    // One show at the start and one for each of the four steps make five.
    EXPECT_EQ(window.count("show"), 5);
    EXPECT_EQ(window.calls.mid(window.calls.size() - 2), QStringList({"alwaysOnTop:off", "focus"}));
}

// A run that ends while a later one is under way must leave on-top alone, or the window could drop
// back too early. Each run still reports finished, hence three signals but one switch-off.
TEST_F(BringToFrontTest, OverlappingRunsSwitchOnTopOffOnceAfterTheLast) {
    test::FakeWindowManager window;
    BringToFront b(window, logger(core::kMainModule), {20, 40, 60, 80});
    QSignalSpy finished(&b, &BringToFront::finished);
    // Each run is scheduled while the one before is still in its sequence (its second show is done).
    b.schedule();
    ASSERT_TRUE(test::waitUntil([&]() { return window.count("show") >= 2; }));
    b.schedule();
    ASSERT_TRUE(test::waitUntil([&]() { return window.count("show") >= 4; }));
    b.schedule();
    ASSERT_TRUE(test::waitUntil([&]() { return finished.size() == 3; }));
    EXPECT_EQ(window.count("alwaysOnTop:off"), 1);
    EXPECT_EQ(window.calls.last(), "focus");
    EXPECT_EQ(window.calls.at(window.calls.size() - 2), "alwaysOnTop:off");
    EXPECT_FALSE(window.alwaysOnTop);
}

TEST_F(BringToFrontTest, WindowFailureIsLoggedAndStopsTheRun) {
    test::FakeWindowManager window;
    // The first window call fails before it is recorded. The run ends with one warning.
    window.failNext = true;
    const auto sink = std::make_shared<test::RecordingLogSink>();
    BringToFront b(window, core::Logger(QString::fromLatin1(core::kMainModule), sink), {1, 1, 1, 1});
    test::runSync(b.run());
    EXPECT_TRUE(window.calls.isEmpty());
    EXPECT_EQ(sink->lines("Main"), QStringList({"WARN|Window manager error: window gone"}));
}

} // namespace
