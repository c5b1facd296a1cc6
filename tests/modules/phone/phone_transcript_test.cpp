/*
 * Pins how a phone transcript is read from its JSON and put into display form. Most tests walk a
 * table of cases, hand each one to parseMessageTime or Transcript::fromJson and compare the plain
 * fields that come back. The tests share no state, so their order does not matter. Times without
 * an offset are built on the machine's own clock, so those expectations move with the zone the
 * tests run in.
 */
#include <nlohmann/json.hpp>

#include "modules/phone/transcript.h"
#include "platform/app_error.h"
#include "support/test_helpers.h"

using namespace vexo;
using phone::Transcript;
using Json = nlohmann::ordered_json;

namespace {

// For a text that must not parse, expected stays invalid and is not compared. A null shown skips
// the display check, needed where the clock text would differ from zone to zone.
struct TimeCase {
    const char* text;
    bool parses;
    QDateTime expected; // compared as an instant; utc tells which clock it shows
    bool utc;
    const char* shown; // "dd.MM.yy HH:mm"
};

QDateTime local(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}
QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

TEST(PhoneMessageTime, ParsesTheUsualForms) {
    // A bare number is taken as milliseconds since 1970 and shown on the local clock. This one is
    // 08:00:00.123 UTC, so the 123 ms have to survive the parsing.
    const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(1714550400123LL, Qt::LocalTime);
    // An offset is applied and the result is given in UTC: 10:15:30.5+02:00 becomes 08:15:30.500,
    // and 10:15:30-0130 becomes 11:45:30. Digits beyond the milliseconds are dropped, so .123456
    // gives 123.
    const TimeCase cases[] = {
        {"2024-05-01", true, local(2024, 5, 1, 0, 0), false, "01.05.24 00:00"},
        {"2024-05-01T10:15:30", true, local(2024, 5, 1, 10, 15, 30), false, "01.05.24 10:15"},
        {"2024-05-01 10:15", true, local(2024, 5, 1, 10, 15), false, "01.05.24 10:15"},
        {"2024-05-01T10:15:30.123456", true, local(2024, 5, 1, 10, 15, 30, 123), false, "01.05.24 10:15"},
        {"2024-05-01T10:15:30Z", true, utc(2024, 5, 1, 10, 15, 30), true, "01.05.24 10:15"},
        {"2024-05-01T10:15:30.5+02:00", true, utc(2024, 5, 1, 8, 15, 30, 500), true, "01.05.24 08:15"},
        {"2024-05-01T10:15:30-0130", true, utc(2024, 5, 1, 11, 45, 30), true, "01.05.24 11:45"},
        // A mail date with its zone name after the offset: the part before "+" counts.
        {"2024-05-01 10:15:30 +0200 (CEST)", true, local(2024, 5, 1, 10, 15, 30), false, "01.05.24 10:15"},
        {"1714550400123", true, epoch, false, nullptr},
        {"gestern", false, {}, false, nullptr},
        {"2024-13-01", false, {}, false, nullptr},
        {"01.05.2024", false, {}, false, nullptr},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<QDateTime> parsed = phone::parseMessageTime(QString::fromUtf8(c.text));
        // Has to be an ASSERT: it ends the test on a mismatch, before an empty optional could be
        // dereferenced below.
        ASSERT_EQ(parsed.has_value(), c.parses);
        if (!c.parses)
            continue;
        EXPECT_EQ(parsed->toMSecsSinceEpoch(), c.expected.toMSecsSinceEpoch());
        // Equal milliseconds alone would accept the right instant on the wrong clock.
        EXPECT_EQ(parsed->timeSpec() == Qt::UTC, c.utc);
        if (c.shown) {
            EXPECT_EQ(parsed->toString("dd.MM.yy HH:mm"), QString::fromUtf8(c.shown));
        }
    }
}

TEST(PhoneMessageTime, WrittenTimesHaveMillisecondsAndNoZone) {
    EXPECT_EQ(phone::isoLocalTime(local(2024, 5, 1, 9, 5, 7, 42)), "2024-05-01T09:05:07.042");
}

TEST(PhoneTranscript, ReadsEveryKeyAsText) {
    const Json file =
        Json::parse(R"({"sourceFile":"C:\\audio\\in/msg 1.mp3","timestamp":"2024-05-01T10:00:00",
        "text":"Bitte Rückruf","patientId":4711,"patientFirstName":"Jörg","patientLastName":null,
        "patientphonenumber":null,"phoneNumber":"0171 1234567","telefon":"x","status":"whatever",
        "notes":[{"text":"angerufen","timestamp":"2024-05-01T11:00:00.000"}],"durationSeconds":12.5,
        "extra":{"kept":true}})");
    const Transcript t = Transcript::fromJson(file, "a.json");
    EXPECT_EQ(t.id, "a.json");
    EXPECT_EQ(t.audioBaseName(), "msg 1.mp3");
    EXPECT_EQ(t.patientId, "4711");
    EXPECT_EQ(t.patientLastName, "");
    // The null under "patientphonenumber" does not end the search: "phoneNumber" supplies the
    // value, and the "x" under "telefon" is passed over.
    EXPECT_EQ(t.patientPhoneNumber, "0171 1234567");
    EXPECT_EQ(t.status, "whatever");
    ASSERT_EQ(t.notes.size(), 1);
    // The note has no user key, so the name is the reader's default.
    EXPECT_EQ(t.notes[0].user, "Unbekannt");
    EXPECT_TRUE(t.messageTime.has_value());
}

// "-" stands for no patient number, as an empty text does: nothing is looked up, shown or handed over
// under it.
TEST(PhoneTranscript, ADashMeansNoPatientNumber) {
    // A lone dash is emptied, but "-1" and "--" stay as they are. "0042" keeps its zeros because
    // the number is held as text.
    const struct {
        const char* file;
        const char* patientId;
    } cases[] = {{R"({"patientId":"-"})", ""},
                 {R"({"patientId":""})", ""},
                 {R"({})", ""},
                 {R"({"patientId":"0042"})", "0042"},
                 {R"({"patientId":"-1"})", "-1"},
                 {R"({"patientId":"--"})", "--"}};
    for (const auto& c : cases)
        EXPECT_EQ(Transcript::fromJson(Json::parse(c.file), "x.json").patientId, c.patientId) << c.file;
}

TEST(PhoneTranscript, RefusesWhatIsNoTranscript) {
    // In order: a top level that is no object, a notes list with an entry that is no object, and a
    // duration given as text under both spellings of its key.
    const char* bad[] = {R"([1,2])", R"({"notes":[{"text":"a"},"b"]})", R"({"durationSeconds":"12"})",
                         R"({"duration_seconds":"12"})"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(Transcript::fromJson(Json::parse(text), "x.json"), platform::StorageError);
    }
    // A notes value that is no list is taken as no notes.
    EXPECT_TRUE(Transcript::fromJson(Json::parse(R"({"notes":"x"})"), "x.json").notes.isEmpty());
}

TEST(PhoneTranscript, DisplayForms) {
    struct Case {
        const char* last;
        const char* first;
        const char* name;
        const char* twoLines;
    };
    // The last case tells the two forms apart: the one-line name keeps the blanks around the comma
    // and loses the outer ones, while the two-line name trims both parts.
    const Case cases[] = {
        {"", "", "Unbekannt", "Unbekannt"},
        {"Muster", "", "Muster", "Muster"},
        {"", "Anna", "Anna", "Anna"},
        {"Muster", "Anna", "Muster, Anna", "Muster,\nAnna"},
        {" Muster ", " Anna", "Muster ,  Anna", "Muster,\nAnna"},
    };
    for (const Case& c : cases) {
        Transcript t;
        t.patientLastName = c.last;
        t.patientFirstName = c.first;
        EXPECT_EQ(t.getPatientName(), c.name) << c.last << "|" << c.first;
        EXPECT_EQ(t.getPatientNameTwoLines(), c.twoLines);
    }
    Transcript t;
    EXPECT_EQ(t.getFormattedDateTwoLines(), "-");
    t.messageTime = local(2024, 5, 1, 9, 5);
    EXPECT_EQ(t.getFormattedDateTwoLines(), "01.05.24\n09:05");
}

} // namespace
