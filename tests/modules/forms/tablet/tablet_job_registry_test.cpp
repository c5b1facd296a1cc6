#include <gtest/gtest.h>

#include "modules/forms/tablet/tablet_job_registry.h"
#include "platform/async.h"
#include "support/run_sync.h"
#include "support/test_services.h"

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

Delivery deliver(TabletJobRegistry& jobs, const QString& jobId, const QString& pairingId,
                 const QByteArray& pdf = kPdf) {
    return jobs.deliver(jobId, pairingId, pdf, TabletJobRegistry::digestOf(pdf));
}

TEST(TabletJobRegistryTest, ALateResultIsRescuedOnceLongAfterItsRunEnded) {
    TabletJobRegistry jobs(vexo::test::quietLogger("Vexoforms"));
    sendAndEnd(jobs, "alt");
    // Many more runs than a form run's lifetime ever sees at once.
    for (int i = 0; i < 600; ++i)
        sendAndEnd(jobs, "job-" + QString::number(i));
    EXPECT_TRUE(jobs.knows("alt"));
    EXPECT_FALSE(jobs.find("alt"));
    EXPECT_EQ(deliver(jobs, "alt", kOtherId), Delivery::OtherTablet);
    EXPECT_EQ(deliver(jobs, "alt", kId), Delivery::Rescue);
    EXPECT_EQ(deliver(jobs, "alt", kId), Delivery::Duplicate);
}

TEST(TabletJobRegistryTest, AJobForgottenLongAgoStillHasItsResultRescuedOncePerContent) {
    TabletJobRegistry jobs(vexo::test::quietLogger("Vexoforms"));
    for (int i = 0; i < 2001; ++i) // one more than the 2000 remembered
        sendAndEnd(jobs, "job-" + QString::number(i));
    EXPECT_FALSE(jobs.knows("job-0"));
    EXPECT_TRUE(jobs.knows("job-1"));
    EXPECT_EQ(deliver(jobs, "job-1", kId), Delivery::Rescue);
    // Its tablet signed it for that job: kept, and remembered from now on.
    EXPECT_EQ(deliver(jobs, "job-0", kId), Delivery::Rescue);
    EXPECT_TRUE(jobs.knows("job-0"));
    EXPECT_EQ(deliver(jobs, "job-0", kId), Delivery::Duplicate);
    EXPECT_EQ(deliver(jobs, "job-0", kOtherId), Delivery::OtherTablet);
    EXPECT_EQ(deliver(jobs, "nie-gesendet", kId), Delivery::Rescue);
}

TEST(TabletJobRegistryTest, EachDifferentFormForOneJobIsKeptOnce) {
    TabletJobRegistry jobs(vexo::test::quietLogger("Vexoforms"));
    const QByteArray first = "%PDF-1.7 erste Fassung";
    const QByteArray second = "%PDF-1.7 zweite Fassung";
    const auto job = jobs.registerJob("job", kId, kTablet);
    EXPECT_EQ(deliver(jobs, "job", kId, first), Delivery::Delivered);
    // While the run holds the job: the same form again is nothing new, another one is kept.
    EXPECT_EQ(deliver(jobs, "job", kId, first), Delivery::Duplicate);
    EXPECT_EQ(deliver(jobs, "job", kId, second), Delivery::Rescue);
    EXPECT_EQ(deliver(jobs, "job", kId, second), Delivery::Duplicate);
    EXPECT_EQ(test::runSync(job->result()), first);
    // After the run ended a copy of the first is kept once, the second is not kept twice.
    jobs.unregisterJob("job");
    EXPECT_EQ(deliver(jobs, "job", kId, first), Delivery::Rescue);
    EXPECT_EQ(deliver(jobs, "job", kId, first), Delivery::Duplicate);
    EXPECT_EQ(deliver(jobs, "job", kId, second), Delivery::Duplicate);
    // A copy that could not be written is taken again.
    const QByteArray third = "%PDF-1.7 dritte Fassung";
    EXPECT_EQ(deliver(jobs, "job", kId, third), Delivery::Rescue);
    jobs.rescueFailed("job", TabletJobRegistry::digestOf(third));
    EXPECT_EQ(deliver(jobs, "job", kId, third), Delivery::Rescue);
}

TEST(TabletJobRegistryTest, AJobsDestinationIsWhereItWasSent) {
    TabletJobRegistry jobs(vexo::test::quietLogger("Vexoforms"));
    jobs.registerJob("wartend", kId, kTablet);
    sendAndEnd(jobs, "beendet");
    for (const char* job : {"wartend", "beendet"}) {
        const auto destination = jobs.destination(job);
        ASSERT_TRUE(destination) << job;
        EXPECT_EQ(destination->pairingId, kId) << job;
        EXPECT_EQ(destination->host, "192.168.1.30") << job;
    }
    EXPECT_FALSE(jobs.destination("nie-gesendet"));
    EXPECT_TRUE(jobs.sentTo("192.168.1.30"));
    EXPECT_FALSE(jobs.sentTo("192.168.1.31"));
    EXPECT_FALSE(jobs.sentTo(""));
}

} // namespace
} // namespace vexo::forms::tablet
