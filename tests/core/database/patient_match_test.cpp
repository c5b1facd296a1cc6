/*
 * Pins down the patient matching rules with small hand-written tables, each case showing one rule
 * or its limit. Names are folded and birth dates formatted first, then a PatientIndex is built
 * over a stored list and asked for a match, an exact match, partial matches or whether a candidate
 * brings anything new. The order of the stored list matters, since the first fitting patient is
 * the expected answer. Birth dates are treated differently by rule: findMatch compares their
 * texts, while the exact and partial rules compare days where both sides can be read as one.
 */
#include "core/database/patient.h"
#include "core/database/patient_index.h"
#include "core/database/patient_match.h"
#include "support/patient_rows.h"
#include "support/test_helpers.h"

using namespace vexo;
using core::Patient;
using core::PatientIndex;
namespace pm = core::patient_match;

namespace {

using test::P;

// The limits matter as much as the folding: "René" keeps its accent and "van  Dyk" its double
// blank, so names differing in those remain different patients.
TEST(PatientNormalizeName, FoldsCaseBlanksAndUmlautsOnly) {
    const struct {
        QString in, out;
    } cases[] = {
        {"  Müller ", "mueller"}, {"STRAUß", "strauss"},
        {"Öztürk", "oeztuerk"},   {"Ärzte", "aerzte"},
        {"René", "rené"},         {"Meyer-Lüdenscheid", "meyer-luedenscheid"},
        {"van  Dyk", "van  dyk"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pm::normalizeName(c.in), c.out) << c.in.toStdString();
}

// A time after "T" or a blank is dropped, but any other tail, as in "1980-01-02x", leaves the text
// alone. Dates without leading zeros are not padded: "1980-1-2" and "1.2.1980" come back
// unchanged. Blank input becomes "-", the placeholder the matching rules treat as no date.
TEST(PatientFormatDob, IsoDatesBecomeGermanOthersStayTrimmed) {
    const struct {
        QString in, out;
    } cases[] = {
        {"1980-01-02", "02.01.1980"},
        {"1980-01-02T00:00:00", "02.01.1980"},
        {"1980-01-02 10:11", "02.01.1980"},
        {"  1980-01-02  ", "02.01.1980"},
        {"   ", "-"},
        {"", "-"},
        {"-", "-"},
        {"1980-1-2", "1980-1-2"},
        {"1.2.1980", "1.2.1980"},
        {"1980-01-02x", "1980-01-02x"},
        {" 02.01.1980 ", "02.01.1980"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Patient::formatDob(c.in), c.out) << c.in.toStdString();
    EXPECT_EQ(P("1", "A", "B", "2001-12-31").displayDob(), "31.12.2001");
}

// The integer 7 arrives as the text "7", and a null value counts the same as an absent key.
// Writing the record back gives all six keys even though the source map had four, and reading that
// map again yields an equal record.
TEST(PatientRecord, MapFormUsesTheSixKeysAndTreatsMissingAsEmpty) {
    const Patient p =
        Patient::fromMap({{"id", 7}, {"firstName", "Max"}, {"lastName", QVariant()}, {"dob", "x"}});
    EXPECT_EQ(p, P("7", "Max", "", "x"));
    EXPECT_EQ(Patient::fromMap(p.toMap()), p);
    EXPECT_EQ(p.toMap().keys().size(), 6);
}

struct MatchCase {
    const char* name;
    Patient query;
    QString expectedId; // empty: no match
};

// Several rows share the folded name "mueller" so that order decides. Max Mueller without a date
// gets 900, whose blank first name contradicts nothing, although 902 is the fuller match. With
// "1980-01-02" added, 900 drops out for its other date and 901, which has none, wins; 902 would
// fail too, its date being written differently.
TEST(PatientFindMatch, RulesInOrderFirstHitWins) {
    // In stored order (last name ascending, as loaded).
    const QList<Patient> stored = {
        P("123", "Anna", "Alt", "1970-05-05"), P("900", "", "MUELLER", "1990-03-03"),
        P("901", "", "Mueller", ""),           P("902", "Max", "Mueller", "02.01.1980"),
        P("950", "Otto", "Unbekannt", ""),     P("ABC", "Kein", "Ziffer", ""),
    };
    // The query "X" has no digits and neither has the stored "ABC"; two empty digit strings must
    // not count as the same number. "12-3/A" reduces to 123 and does match.
    const MatchCase cases[] = {
        {"number trimmed", P(" 123 ", "", ""), "123"},
        {"number by digits", P("12-3/A", "", ""), "123"},
        {"number dash goes to names", P("-", "Anna", "Alt"), "123"},
        {"unknown number falls through to name", P("555", "Anna", "Alt"), "123"},
        {"umlaut folds to stored upper case", P("", "", "Müller"), "900"},
        {"query Unbekannt never matches by name", P("", "Otto", "Unbekannt"), ""},
        {"stored Unbekannt never matched", P("", "Otto", "unbekannt"), ""},
        {"first name only compared when both given", P("", "Max", "Mueller"), "900"},
        {"birth date text must agree when both given", P("", "Max", "Mueller", "1980-01-02"), "901"},
        {"digits of a number without digits", P("X", "", ""), ""},
        {"blank last name", P("", "Anna", "  "), ""},
    };
    for (const MatchCase& c : cases) {
        const auto hit = PatientIndex(stored).findMatch(c.query);
        // A null QString equals an empty one, so a missing hit compares equal to the empty
        // expectedId.
        EXPECT_EQ(hit ? hit->id : QString(), c.expectedId) << c.name;
    }
    EXPECT_FALSE(PatientIndex().findMatch(P("123", "", "")));
}

// Both texts mean the same day, yet findMatch rejects the pair because it compares them as
// written. Dropping the query's date lets the patient match again, as the stored blank first name
// is not held against "Max".
TEST(PatientFindMatch, BirthDateTextDiffersFromStoredGermanForm) {
    const QList<Patient> stored = {P("1", "", "Mueller", "02.01.1980")};
    EXPECT_FALSE(PatientIndex(stored).findMatch(P("", "Max", "Mueller", "1980-01-02")));
    EXPECT_TRUE(PatientIndex(stored).findMatch(P("", "Max", "Mueller", "")));
}

// Blank fields are compared here, not skipped as in findMatch: an empty first name and date find
// patient 2, while "X" against the stored blank first name does not. Patient 3 shows that "-"
// finds nobody even when names and date text are identical.
TEST(PatientFindExactMatch, NamesNormalisedDateTrimmed) {
    const QList<Patient> stored = {P("1", "Max", "Müller", "1980-01-02"), P("2", "", "Leer", ""),
                                   P("3", "Max", "Strich", "-")};
    const struct {
        QString first, last, dob, expected;
    } cases[] = {
        {"max", "MUELLER", " 1980-01-02 ", "1"},
        {"Max", "Müller", "1980-01-03", ""},
        {"", "Leer", "", "2"},
        {"X", "Leer", "", ""},
        {"", "", "", ""},
        {"Max", "Strich", "-", ""},
    };
    for (const auto& c : cases) {
        const auto hit = PatientIndex(stored).findExactMatch(c.first, c.last, c.dob);
        EXPECT_EQ(hit ? hit->id : QString(), c.expected)
            << c.first.toStdString() << " " << c.last.toStdString();
    }
}

// Patient 1 agrees in both names and 2 in last name and date, so they are returned in stored
// order. Patient 3 agrees in all three and 4 in the first name alone, so both stay out. A date
// without names can't reach two agreements.
TEST(PatientFindPartialMatches, ExactlyTwoOfThree) {
    const QList<Patient> stored = {
        P("1", "Max", "Mustermann", "1980-01-03"),
        P("2", "Moritz", "Mustermann", "1980-01-02"),
        P("3", "Max", "Mustermann", "1980-01-02"),
        P("4", "Max", "Anders", "1999-09-09"),
    };
    QStringList ids;
    for (const Patient& p : PatientIndex(stored).findPartialMatches("Max", "Mustermann", "1980-01-02"))
        ids << p.id;
    EXPECT_EQ(ids, (QStringList{"1", "2"}));
    EXPECT_TRUE(PatientIndex(stored).findPartialMatches("", "", "1980-01-02").isEmpty());
    // A "-" birth date never counts as agreement.
    EXPECT_TRUE(
        PatientIndex(QList<Patient>{P("5", "Max", "", "-")}).findPartialMatches("Max", "X", "-").isEmpty());
}

// A document named Muster_Max_01.02.1980 is the patient the practice system stored as 1980-02-01: the
// exact and partial rules compare birth dates as days when both sides are written as one, as texts
// otherwise.
TEST(PatientBirthDates, ExactAndPartialRulesCompareDatesInEitherForm) {
    const struct {
        const char* stored;
        const char* given;
        bool same;
    } cases[] = {
        {"1980-02-01", "01.02.1980", true},
        {"01.02.1980", "1980-02-01", true},
        {"1980-02-01", "1.2.1980", true},
        {"1980-02-01", " 1.02.1980 ", true},
        {"1.2.1980", "01.2.1980", true},
        {"1980-02-01", "1980-02-01", true},
        {" 1980-02-01 ", "1980-02-01", true},
        {"1980-02-01", "02.01.1980", false},
        {"1980-02-01", "01.02.1981", false},
        {"1980-2-1", "1980-02-01", false},   // not one of the forms: compared as text
        {"1980-2-1", "1980-2-1", true},      // the same text
        {"31.02.1980", "1980-03-02", false}, // no such day: compared as text
        {"31.02.1980", "31.02.1980", true},
        {"01.02.80", "1980-02-01", false},
        {"", "", true},
        {"", "01.02.1980", false},
        {"-", "01.02.1980", false},
        {"01.02.1980", "-", false},
        {"-", "-", false}, // "-" says nothing, so it agrees with nothing
    };
    // The names agree in the exact query of every case, so the date pair alone decides its
    // outcome. The same pair is then tried with one fitting name and with none.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " / " + c.given);
        const PatientIndex index(QList<Patient>{P("1", "Max", "Muster", QString::fromUtf8(c.stored))});
        const auto exact = index.findExactMatch("Max", "Muster", QString::fromUtf8(c.given));
        EXPECT_EQ(exact.has_value(), c.same);
        // Agreeing in the birth date and one name is a partial match; in the birth date alone none.
        const bool dobGiven = !QString::fromUtf8(c.given).trimmed().isEmpty() && QString(c.given) != "-";
        // The two blank dates are where the rules part: they count as equal for the exact match
        // but as not given for the partial one, so the expected count is 0 although same is true.
        EXPECT_EQ(index.findPartialMatches("Max", "Anders", QString::fromUtf8(c.given)).size(),
                  c.same && dobGiven ? 1 : 0);
        EXPECT_EQ(index.findPartialMatches("Moritz", "Muster", QString::fromUtf8(c.given)).size(),
                  c.same && dobGiven ? 1 : 0);
        // Neither name fits, so even an agreeing date makes just one agreement out of the two
        // needed.
        EXPECT_TRUE(index.findPartialMatches("Moritz", "Anders", QString::fromUtf8(c.given)).isEmpty());
    }
    // findMatch keeps comparing the texts.
    const PatientIndex index(QList<Patient>{P("1", "Max", "Muster", "1980-02-01")});
    // The exact rule accepts this very pair, "1980-02-01" and "01.02.1980", as one day. Moving
    // findMatch over to comparing days would break this expectation.
    EXPECT_FALSE(index.findMatch(P("", "Max", "Muster", "01.02.1980")));
    // Agreeing in all three is the exact rule's case, not a partial one.
    EXPECT_TRUE(index.findPartialMatches("Max", "Muster", "01.02.1980").isEmpty());
}

// The candidate is found by its number in both tables. Its phone fills a gap in the first, so that
// record is not up to date. In the second a different phone is already stored and the offered "-"
// for the email brings nothing, so it is. A candidate that matches no stored patient is reported
// as not up to date.
TEST(PatientIsUpToDate, OnlyValuesTheStoredPatientLacksCount) {
    const QList<Patient> stored = {P("1", "Max", "Mustermann", "1980-01-02", "", "")};
    const QList<Patient> withPhone = {P("1", "Max", "Mustermann", "1980-01-02", "0301234", "")};
    const Patient candidate = P("1", "Max", "Mustermann", "1980-01-02", "0309999", "-");
    EXPECT_FALSE(PatientIndex(stored).isPatientUpToDate(candidate));
    EXPECT_TRUE(PatientIndex(withPhone).isPatientUpToDate(candidate));
    EXPECT_FALSE(PatientIndex(withPhone).isPatientUpToDate(P("77", "", "Niemand")));
}

} // namespace
