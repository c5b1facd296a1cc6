/*
 * Checks a search index over patients against plain reference computations: a query must find the
 * rows that testing each patient by itself finds, and the name order must equal a stable sort of
 * the lower-cased names. Rows travel as positions in the patient list, so an order from ordered()
 * can be handed to matching(), which filters it and keeps its sequence. The table model is tested
 * on top of this with a list so large that queries and orders arrive before its keys are ready.
 */
#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "core/ui/patients/patient_search_index.h"
#include "core/ui/patients/patient_table_model.h"
#include "support/test_helpers.h"

using vexo::core::Patient;
using vexo::core::ui::patients::PatientSearchIndex;
using vexo::core::ui::patients::PatientTableModel;

namespace {

// Values chosen so that a key built wrongly finds a row the rule does not (or misses one it does):
// umlauts, ß, upper case, padding, birth dates stored, shown and absent, a separator inside a value.
QList<Patient> table() {
    return {
        {"P-10", "Anna", "Müller", "1980-05-17", "+49 (030) 12", "Anna.M@Praxis.DE"},
        {"11", "  Jörg ", "Straße", "1975-12-01T08:00:00", "", ""},
        {"x", "Ben", "MUELLER", "", "0171", "ben@b.de"},
        {"", "Udo", "Zahn", "unbekannt", "", ""},
        {"7", QStringLiteral("Ev") + QChar(u'\0') + "a", "Ort", "-", "", "e@x.de"},
    };
}

// The reference answer: asks matches() about one patient after the other and uses no built key.
// The positions come out ascending, which is also what matching() gives for a list counted up from
// 0.
std::vector<int> byRule(const QList<Patient>& patients, const QString& query) {
    std::vector<int> found;
    for (int i = 0; i < patients.size(); ++i)
        if (PatientSearchIndex::matches(patients[i], query))
            found.push_back(i);
    return found;
}

struct QueryCase {
    const char* label;
    const char* query; // '|' stands for a NUL character
};

class PatientSearchIndexTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(PatientSearchIndexTest, KeysFindWhatTheRuleFinds) {
    const QList<Patient> patients = table();
    PatientSearchIndex index(patients);
    std::vector<int> all(size_t(patients.size()));
    std::iota(all.begin(), all.end(), 0);
    // A NUL would end the C string in the table, so '|' is swapped for it after decoding: "ev|a"
    // becomes the four characters e, v, NUL, a, as in the last patient's first name.
    const QString query = QString::fromUtf8(GetParam().query).replace(QLatin1Char('|'), QChar(u'\0'));
    EXPECT_EQ(index.matching(all, query), byRule(patients, query)) << GetParam().query;
}

// No expected rows are written here, as byRule works them out. "a|m" is aimed at keys that join
// names with a NUL: anna, NUL, müller would contain it although no single value does.
INSTANTIATE_TEST_SUITE_P(
    Table, PatientSearchIndexTest,
    ::testing::Values(QueryCase{"UmlautLower", "müller"}, QueryCase{"SpelledOutUpper", "MUELLER"},
                      QueryCase{"UmlautPrefix", "mü"}, QueryCase{"SpelledOutUmlaut", "ue"},
                      QueryCase{"SpelledOutSharpS", "strasse"}, QueryCase{"SharpS", "straß"},
                      QueryCase{"UmlautFirstName", "jörg"}, QueryCase{"UmlautDropped", "jorg"},
                      QueryCase{"OneLetter", "j"}, QueryCase{"IdPrefix", "p-1"}, QueryCase{"IdWhole", "P-10"},
                      QueryCase{"BirthYear", "1980"}, QueryCase{"ShownBirthDayMonth", "17.05"},
                      QueryCase{"ShownBirthDate", "01.12.1975"}, QueryCase{"StoredTimeOfDay", "T08"},
                      QueryCase{"Dash", "-"}, QueryCase{"UnknownLower", "unbek"},
                      QueryCase{"UnknownUpper", "UNBEK"}, QueryCase{"PhoneAreaCode", "(030)"},
                      QueryCase{"PhoneCountryCode", "+49"}, QueryCase{"EmailDomain", "praxis.de"},
                      QueryCase{"AtSign", "@"}, QueryCase{"NulInsideName", "ev|a"},
                      QueryCase{"NulAfterLetter", "v|"}, QueryCase{"NulOnly", "|"},
                      QueryCase{"NulBetweenLetters", "a|m"}, QueryCase{"TwoWords", "zahn 1"},
                      QueryCase{"NoMatch", "nichts"}),
    vexo::test::rowLabel);

TEST(PatientSearchIndexOrderTest, EqualKeysKeepTheListOrderAndOrdersAreKept) {
    const QList<Patient> patients{{"2", "b", "Alt", "", "", ""},
                                  {"1", "B", "alt", "", "", ""},
                                  {"a2", "A", "Alt", "", "", ""},
                                  {"", "z", "Berg", "", "", ""}};
    PatientSearchIndex index(patients);
    using Order = PatientSearchIndex::Order;
    EXPECT_EQ(index.ordered(Order::NameAscending), std::vector<int>({2, 0, 1, 3}));
    // Rows 0 and 1 are both "alt, b" once case is ignored. A plain reversal of the ascending order
    // would give 3, 1, 0, 2; here the equal rows keep their list order in both directions.
    EXPECT_EQ(index.ordered(Order::NameDescending), std::vector<int>({3, 0, 1, 2}));
    EXPECT_EQ(index.ordered(Order::IdAscending), std::vector<int>({3, 1, 0, 2}));
    // Ids "2" and "a2" behave as equals: row 0 stands before row 2 in both directions, after id
    // "1" when ascending and before it when descending.
    EXPECT_EQ(index.ordered(Order::IdDescending), std::vector<int>({0, 2, 1, 3}));
    // Compares addresses: a second call must hand out the order already built, not a new one.
    EXPECT_EQ(&index.ordered(Order::NameAscending), &index.ordered(Order::NameAscending));
    // Row 3, z Berg, contains no a and drops out. The others stay in id order rather than list
    // order.
    EXPECT_EQ(index.matching(index.ordered(Order::IdDescending), "a"), std::vector<int>({0, 2, 1}));
}

// Plain ASCII names and names with umlauts or other letters sort together as their lower-cased texts
// do, whichever case each is written in.
TEST(PatientSearchIndexOrderTest, NamesSortAsTheirLowerCasedTexts) {
    // '_' and '[' lie between the upper-case and the lower-case letters in ASCII, so comparing
    // upper-cased texts would put these two names on the other side of the letters.
    const QStringList lastNames{"Müller", "mueller", "MÜLLER",   "Mz",   "Muz",   "Ärger", "arg",   "ärger",
                                "Zeta",   "_Unter",  "[Klammer", "Öz",   "oz",    "ÖZ",    "Çelik", "celik",
                                "SSa",    "ssa",     "",         "Æbel", "aebel", "M"};
    QList<Patient> patients;
    // First names differ in case alone, so they never break a tie: "SSa" and "ssa" at 16 and 17
    // are equal on both names and must come out in that order, which stable_sort ensures on the
    // expected side.
    for (int i = 0; i < lastNames.size(); ++i)
        patients.append({QString::number(i), i % 2 ? "anna" : "Anna", lastNames[i], "", "", ""});
    std::vector<int> expected(size_t(patients.size()));
    std::iota(expected.begin(), expected.end(), 0);
    std::stable_sort(expected.begin(), expected.end(), [&patients](int a, int b) {
        const int last = patients[a].lastName.toLower().compare(patients[b].lastName.toLower());
        return last != 0 ? last < 0
                         : patients[a].firstName.toLower().compare(patients[b].firstName.toLower()) < 0;
    });
    PatientSearchIndex index(patients);
    EXPECT_EQ(index.ordered(PatientSearchIndex::Order::NameAscending), expected);
}

TEST(PatientTableModelTest, TypingBeforeALargeTablesKeysAreBuiltShowsTheRowsOnceTheyAre) {
    // More patients than one slice of keys, so the first keystrokes come before the keys are ready.
    QList<Patient> patients;
    // Every third patient is a Meier, which makes 3000 of 9000; the highest id among them is 8997.
    for (int i = 0; i < 9000; ++i)
        patients.append({QString::number(i), "Anna", i % 3 == 0 ? "Meier" : "Schulz", "", "", ""});
    PatientTableModel model;
    model.setPatients(patients);
    ASSERT_EQ(model.rowCount(), 9000);
    model.setQuery("m");
    model.setQuery("me");
    // The order changes while the query may still be waiting for its keys, so the rows that appear
    // later have to follow both: Meiers alone, highest id first.
    model.setOrder(PatientSearchIndex::Order::IdDescending);
    EXPECT_TRUE(vexo::test::waitUntil([&]() { return model.rowCount() == 3000; }));
    EXPECT_EQ(model.patientAt(0)->id, "8997");
    // Ready now: a keystroke answers at once.
    model.setQuery("mei");
    EXPECT_EQ(model.rowCount(), 3000);
    model.setQuery("meix");
    EXPECT_EQ(model.rowCount(), 0);
    // Clearing the query brings all rows back in the id order set above, so 8999 leads.
    model.setQuery("");
    EXPECT_EQ(model.rowCount(), 9000);
    EXPECT_EQ(model.patientAt(0)->id, "8999");
}

} // namespace
