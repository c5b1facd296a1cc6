/*
 * Drives RepeatFilter with a clock moved by hand: a repeated line is held back until its interval
 * is over and then passes with the number of those left out.
 */
#include <gtest/gtest.h>

#include "platform/repeat_filter.h"
#include "support/fixed_clock.h"

namespace vexo::platform {
namespace {

TEST(RepeatFilterTest, IdenticalLinesOncePerIntervalWithTheCountOfThoseLeftOut) {
    auto clock = std::make_shared<test::FixedClock>(QDateTime(QDate(2026, 5, 4), QTime(8, 0)));
    RepeatFilter filter(clock, std::chrono::seconds(60));
    EXPECT_EQ(filter.pass("abgewiesen"), "abgewiesen");
    for (int i = 0; i < 1999; ++i)
        EXPECT_EQ(filter.pass("abgewiesen"), std::nullopt);
    EXPECT_EQ(filter.pass("anderes"), "anderes") << "other lines pass on their own";
    clock->advanceMs(59999);
    EXPECT_EQ(filter.pass("abgewiesen"), std::nullopt);
    // Exactly 60000 ms after the first line the interval is over. The count is 1999 from the loop
    // plus the one at 59999 ms, so 2000.
    clock->advanceMs(1);
    EXPECT_EQ(filter.pass("abgewiesen"),
              "abgewiesen (dazu 2000 gleiche Meldungen seit 08:00:00 nicht einzeln protokolliert)");
    EXPECT_EQ(filter.pass("abgewiesen"), std::nullopt);
    clock->advanceMs(60000);
    EXPECT_EQ(filter.pass("abgewiesen"),
              "abgewiesen (dazu 1 gleiche Meldungen seit 08:01:00 nicht einzeln protokolliert)");
    clock->advanceMs(60000);
    EXPECT_EQ(filter.pass("abgewiesen"), "abgewiesen") << "a quiet interval: nothing to count";
}

TEST(RepeatFilterTest, ManyDifferentLinesAreLetThroughRatherThanRememberedWithoutBound) {
    auto clock = std::make_shared<test::FixedClock>(QDateTime(QDate(2026, 5, 4), QTime(8, 0)));
    RepeatFilter filter(clock);
    for (int i = 0; i < 3 * RepeatFilter::kMaxKinds; ++i)
        EXPECT_TRUE(filter.pass(QString::number(i)).has_value());
    EXPECT_EQ(filter.pass("0"), std::nullopt) << "the first kinds are still remembered";
    EXPECT_TRUE(filter.pass(QString::number(3 * RepeatFilter::kMaxKinds - 1)).has_value());
}

} // namespace
} // namespace vexo::platform
