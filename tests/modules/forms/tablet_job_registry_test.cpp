/*
 * Registers jobs and ends them at once, then hands in their results late. No job is running when
 * deliver is called, so its answer rests on what the registry still remembers of sent jobs. How
 * many it remembers decides between a rescue and an unknown job.
 */
#include <gtest/gtest.h>

#include "modules/forms/tablet/tablet_job_registry.h"

namespace vexo::forms::tablet {
namespace {

using Delivery = TabletJobRegistry::Delivery;

const QString kId = QStringLiteral("AAECAwQFBgcICQoLDA0ODw");
const QString kOtherId = QStringLiteral("ZZZZZZZZZZZZZZZZZZZZZQ");
const QString kTablet = QStringLiteral("http://192.168.1.30:8080");
const QByteArray kPdf = "%PDF-1.7 spaet";

void sendAndEnd(TabletJobRegistry& jobs, const QString& jobId) {
    jobs.registerJob(jobId, kId, kTablet);
    jobs.unregisterJob(jobId);
}

TEST(TabletJobRegistryTest, ALateResultIsRescuedOnceLongAfterItsRunEnded) {
    TabletJobRegistry jobs;
    sendAndEnd(jobs, "alt");
    // Many more runs than a form run's lifetime ever sees at once.
    for (int i = 0; i < 600; ++i)
        sendAndEnd(jobs, "job-" + QString::number(i));
    EXPECT_TRUE(jobs.knows("alt"));
    EXPECT_FALSE(jobs.find("alt"));
    // The call with the other id comes before the right one: it is refused and must not use up the
    // single rescue.
    EXPECT_EQ(jobs.deliver("alt", kOtherId, kPdf), Delivery::UnknownJob);
    EXPECT_EQ(jobs.deliver("alt", kId, kPdf), Delivery::Rescue);
    EXPECT_EQ(jobs.deliver("alt", kId, kPdf), Delivery::Duplicate);
    EXPECT_FALSE(jobs.knows("nie-gesendet"));
    EXPECT_EQ(jobs.deliver("nie-gesendet", kId, kPdf), Delivery::UnknownJob);
}

TEST(TabletJobRegistryTest, OnlyTheNewestSentJobsAreRemembered) {
    TabletJobRegistry jobs;
    for (int i = 0; i < 2001; ++i) // one more than the 2000 remembered
        sendAndEnd(jobs, "job-" + QString::number(i));
    // job-0 to job-2000 were sent, so exactly the oldest is pushed out.
    EXPECT_FALSE(jobs.knows("job-0"));
    EXPECT_EQ(jobs.deliver("job-0", kId, kPdf), Delivery::UnknownJob);
    EXPECT_TRUE(jobs.knows("job-1"));
    EXPECT_EQ(jobs.deliver("job-1", kId, kPdf), Delivery::Rescue);
}

} // namespace
} // namespace vexo::forms::tablet
