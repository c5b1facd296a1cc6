/*
 * Checks the activity log's line list against a clock moved by hand: first the exact text of a
 * note and an error, then which lines survive once the list is overfull.
 */
#include <QDateTime>

#include <gtest/gtest.h>

#include "modules/mail/mail_activity_log.h"
#include "support/fixed_clock.h"
#include "support/test_services.h"

using namespace vexo;

// The inbox panel's lines carry the module's clock, and only the newest lines stay.
TEST(MailActivityLogTest, StampsLinesWithTheModulesClockAndKeepsTheNewest) {
    auto clock = std::make_shared<test::FixedClock>(QDateTime(QDate(2026, 3, 2), QTime(8, 15, 30)));
    mail::MailActivityLog activity(test::quietLogger("VexoMail"), clock);
    activity.note(QStringLiteral("Abruf gestartet."));
    // 61 seconds cross a minute, so 08:15:30 becomes 08:16:31.
    clock->advanceMs(61'000);
    activity.error(QStringLiteral("Server nicht erreichbar."));
    EXPECT_EQ(activity.lines(), QStringList({"Modul bereit.", "[2026-03-02 08:15:30] Abruf gestartet.",
                                             "[2026-03-02 08:16:31] Server nicht erreichbar."}));

    // Three lines are already in the list, so all three must make room.
    for (int i = 0; i < mail::MailActivityLog::kMaxLines; ++i)
        activity.note(QStringLiteral("Zeile %1").arg(i));
    ASSERT_EQ(activity.lines().size(), mail::MailActivityLog::kMaxLines);
    EXPECT_TRUE(activity.lines().first().endsWith("] Zeile 0"));
    // Pins kMaxLines to 50.
    EXPECT_TRUE(activity.lines().last().endsWith("] Zeile 49"));
}
