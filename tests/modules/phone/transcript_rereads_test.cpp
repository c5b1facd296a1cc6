// The transcript folder's passes read only what changed: a transcript that stayed as it was is not read
// again, one that changed in size, time or identity is, and transcripts that come or go are seen.
#include <QDir>
#include <QFile>
#include <QMap>

#include <gtest/gtest.h>

#include "modules/phone/transcript_folder.h"
#include "support/read_counting_file_layer.h"
#include "support/test_helpers.h"

namespace vexo::phone {
namespace {

using test::FileChange;

// An hour ago, in whole seconds: settled, and kept exactly by the file system.
const QDateTime kWritten = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 3600);
// Handed to the passes as the present moment; the emailDate of 2026-02-01 used below lies 28 days
// before it.
const QDateTime kNow(QDate(2026, 3, 1), QTime(12, 0));

// m_reads lives as long as the fixture and goes into each pass, which is how a later pass knows
// what an earlier one has read. m_layer counts reads per path, so a test can tell a remembered
// transcript from one read again. GoogleTest builds a new fixture for each test, so both start
// empty.
class TranscriptRereadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_out = m_paths.root() + "/out";
        m_in = m_paths.root() + "/in";
        QDir().mkpath(m_out);
        QDir().mkpath(m_in);
    }
    QString path(const QString& id) const { return m_out + "/" + id; }
    // Stamps the file with kWritten instead of the current time, so putting an id again does not
    // by itself give the file a new time.
    void put(const QString& id, const QByteArray& bytes) const { test::writeAt(path(id), bytes, kWritten); }
    // The transcripts of one pass by id, each with its caller's last name.
    QMap<QString, QString> pass() {
        const TranscriptFolder::Listing listing = TranscriptFolder::list(m_layer, m_out, m_in, kNow, m_reads);
        // A problem with the folder fails the test here. A single broken file does not count as
        // one; it is listed under skipped.
        EXPECT_TRUE(listing.problem.isEmpty()) << listing.problem.toStdString();
        QMap<QString, QString> names;
        for (const Transcript& t : listing.transcripts)
            names.insert(t.id, t.patientLastName);
        return names;
    }

    test::TempPaths m_paths;
    QString m_out;
    QString m_in;
    test::ReadCountingFileLayer m_layer;
    TranscriptFolder::Reads m_reads;
};

struct TranscriptChange {
    const char* label;
    FileChange change;
    int readsAtThePassAfter; // by the second pass after the change
};

class TranscriptChangeTest : public TranscriptRereadsTest,
                             public ::testing::WithParamInterface<TranscriptChange> {};

TEST_P(TranscriptChangeTest, AChangedTranscriptIsReadAgainAndAnUnchangedOneIsNot) {
    put("a.json", R"({"patientLastName":"Alt","emailDate":"2026-02-01T08:00:00"})");
    put("b.json", R"({"patientLastName":"Bleibt","emailDate":"2026-02-01T08:00:00"})");
    // This pass reads both files. The next one has to answer from m_reads, so the count for a.json
    // stays at 1.
    pass();
    EXPECT_EQ(pass().value("a.json"), "Alt");
    EXPECT_EQ(m_layer.reads(path("a.json")), 1) << "an unchanged transcript is read once";

    // Two texts are handed over because the kinds of change need different sizes: "Neu" is as long
    // as "Alt", while "Neuer" makes the file two bytes longer. The startsWith check below accepts
    // either.
    test::changeFile(GetParam().change, path("a.json"), kWritten,
                     R"({"patientLastName":"Neu","emailDate":"2026-02-01T08:00:00"})",
                     R"({"patientLastName":"Neuer","emailDate":"2026-02-01T08:00:00"})");
    EXPECT_TRUE(pass().value("a.json").startsWith("Neu"));
    EXPECT_EQ(m_layer.reads(path("a.json")), 2) << "read again at the next pass";
    // This is the second pass after the change. A file stamped in the future is not settled and is
    // read at both passes, 1 + 2 = 3; the other kinds are read at the first one alone, 1 + 1 = 2.
    EXPECT_EQ(pass().value("b.json"), "Bleibt");
    EXPECT_EQ(m_layer.reads(path("a.json")), GetParam().readsAtThePassAfter);
    EXPECT_EQ(m_layer.reads(path("b.json")), 1) << "the other transcript stayed as it was";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, TranscriptChangeTest,
    ::testing::Values(TranscriptChange{"SameSizeNewTime", FileChange::SameSizeNewTime, 2},
                      TranscriptChange{"SameTimeNewSize", FileChange::SameTimeNewSize, 2},
                      TranscriptChange{"ReplacedBySameSizeAndTime", FileChange::Replaced, 2},
                      TranscriptChange{"StampedInTheFuture", FileChange::StampedInFuture, 3}),
    test::rowLabel);

TEST_F(TranscriptRereadsTest, TranscriptsThatComeAndGoAreSeenAndBrokenOnesStaySkipped) {
    put("a.json", R"({"patientLastName":"Alt"})");
    put("kaputt.json", "{nope");
    TranscriptFolder::Listing first = TranscriptFolder::list(m_layer, m_out, m_in, kNow, m_reads);
    EXPECT_EQ(first.skipped, QStringList{"kaputt.json: kein JSON-Objekt"});
    TranscriptFolder::Listing second = TranscriptFolder::list(m_layer, m_out, m_in, kNow, m_reads);
    EXPECT_EQ(second.skipped, QStringList{"kaputt.json: kein JSON-Objekt"}) << "skipped at every pass";
    // Two passes but one read: the failure is remembered too, and its message repeated from
    // memory.
    EXPECT_EQ(m_layer.reads(path("kaputt.json")), 1);

    ASSERT_TRUE(QFile::remove(path("a.json")));
    put("b.json", R"({"patientLastName":"Neu"})");
    // Comparing the whole map shows that the remembered a.json is not listed once its file is
    // gone, and that kaputt.json yields no transcript.
    EXPECT_EQ(pass(), (QMap<QString, QString>{{"b.json", "Neu"}}));
    put("a.json", R"({"patientLastName":"Wieder"})");
    EXPECT_EQ(pass().value("a.json"), "Wieder") << "back under its old name: read anew";
}

} // namespace
} // namespace vexo::phone
