/*
 * Pins down how patient tables travel to and from CSV text. Reading runs in a fixed order: decode
 * turns bytes into text and clears marks and line ends, parse splits the text into rows, and
 * readRecords maps the rows to patients by their header names. Writing goes the other way through
 * encode or exportBytes. The table-driven cases fix single rules by exact bytes or values, while
 * the round-trip tests push seeded random text through both directions and compare it with what
 * reading is expected to make of it.
 */
#include <QRegularExpression>
#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "core/csv/csv_codec.h"
#include "core/csv/patient_csv.h"
#include "platform/app_error.h"
#include "support/test_helpers.h"

using vexo::core::Patient;
using vexo::core::csv::CsvCodec;
using vexo::core::csv::PatientCsv;

namespace {

struct SeparatorCase {
    const char* label;
    const char* text;
    const char* separator;
};

class SeparatorTest : public ::testing::TestWithParam<SeparatorCase> {};

TEST_P(SeparatorTest, ScoresTheCandidatesOverTheFirstLines) {
    EXPECT_EQ(CsvCodec::detectSeparator(QString::fromUtf8(GetParam().text)),
              QString::fromUtf8(GetParam().separator));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SeparatorTest,
    ::testing::Values(SeparatorCase{"Semicolon", "ID;Name;Vorname\n1;A;B\n2;C;D", ";"},
                      SeparatorCase{"Comma", "ID,Name,Vorname\n1,A,B", ","},
                      SeparatorCase{"Tab", "ID\tName\n1\tA", "\t"},
                      SeparatorCase{"Pipe", "ID|Name\n1|A", "|"},
                      // none occurs: comma
                      SeparatorCase{"NoneOccurs", "ID\n1", ","},
                      // a comma inside each name loses against steady semicolons
                      SeparatorCase{"CommaInsideNames", "ID;Name\n1;Müller, A\n2;Meier, B\n3;Kurz", ";"},
                      // equal scores: the earlier candidate
                      SeparatorCase{"EqualScores", "a,b;c", ","},
                      // consistent counts earn the bonus over a larger raw count
                      SeparatorCase{"SteadyCountWins", "a;b;c,,,,,\n1;2;3\n4;5;6", ";"},
                      // empty lines are skipped but count towards the ten
                      SeparatorCase{"EmptyLinesCountTowardsTen", "a;b\n\n\n\n\n\n\n\n\n\nx,y,z,w,v,u", ";"},
                      // quoted text counts for nothing, its line breaks included
                      SeparatorCase{"QuotedTextDoesNotCount", "ID;Name\n1;\"a,b|c,d\"\n2;\"e,\nf,g\th\"",
                                    ";"},
                      // only a candidate outside quotes competes
                      SeparatorCase{"OnlyQuotedCandidates", "\"a;b\"\n\"c;d\"", ","}),
    vexo::test::rowLabel);

TEST(CsvCodecTest, SepLineSetsTheSeparatorAndIsSkipped) {
    // The comma in the header would make a second candidate, but the declared semicolon decides,
    // so "Name,Zusatz" stays one field. The sep= line itself yields no row.
    const auto rows = CsvCodec::parse(QStringLiteral("sep=;\nID;Name,Zusatz\n7;A,B"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0], QStringList({"ID", "Name,Zusatz"}));
    EXPECT_EQ(rows[1], QStringList({"7", "A,B"}));
}

TEST(CsvCodecTest, ADeclaredSeparatorOfAFewCharactersIsUsedALongerOneIsRefused) {
    // The whole separator has to match: in "7::A:B" the double colon splits, while the single one
    // stays part of the value.
    EXPECT_EQ(CsvCodec::parse(QStringLiteral("sep=::\nID::Name\n7::A:B")),
              QList<QStringList>({{"ID", "Name"}, {"7", "A:B"}}));
    // Eight characters are the longest separator accepted. The nine at the end of this test are
    // refused.
    EXPECT_EQ(CsvCodec::parse(QStringLiteral("sep=12345678\na12345678b")), QList<QStringList>({{"a", "b"}}));
    // A separator as long as the file made reading take minutes: it is refused before reading.
    const QString longSeparator(100000, u'x');
    // Caught by hand because the message is checked too, including the reported length. Without
    // ADD_FAILURE the test would pass if nothing were thrown.
    try {
        CsvCodec::parse(QStringLiteral("sep=") + longSeparator + u'\n' + longSeparator);
        ADD_FAILURE() << "a separator of 100000 characters was taken";
    } catch (const vexo::platform::StorageError& e) {
        EXPECT_EQ(
            e.message(),
            QStringLiteral("Die Zeile \"sep=\" nennt ein Trennzeichen mit 100000 Zeichen (höchstens 8)."));
    }
    EXPECT_THROW(CsvCodec::parse(QStringLiteral("sep=123456789\na;b")), vexo::platform::StorageError);
}

TEST(CsvCodecTest, QuotesDoubledQuotesLineBreaksAndBlankRows) {
    // Both ";;" and the blank line vanish because they hold no value, which leaves three rows.
    // "0042;;" has one value, so it stays with its two empty trailing fields. The line break
    // inside quotes does not start a new row.
    const auto rows = CsvCodec::parse(
        QStringLiteral("a;b;c\n\"x;y\";\"sagt \"\"hallo\"\"\";\"zwei\nzeilen\"\n;;\n\n0042;;"));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[1], QStringList({"x;y", "sagt \"hallo\"", "zwei\nzeilen"}));
    EXPECT_EQ(rows[2], QStringList({"0042", "", ""}));
}

TEST(CsvCodecTest, InvalidUtf8IsAnErrorNotAReplacement) {
    // 0xFC is "ü" in Windows-1252 but cannot start a valid UTF-8 sequence here. Decoding has to
    // fail, since a replacement character would silently damage the name.
    const QByteArray cp1252 = QByteArray("ID;Name\n1;M") + char(0xFC) + QByteArray("ller\n");
    EXPECT_THROW(CsvCodec::decode(cp1252), vexo::platform::StorageError);
}

TEST(CsvCodecTest, DecodeDropsByteOrderMarksAndCarriageReturns) {
    // The literal is split after the mark because "a" is a hex digit and would otherwise be read
    // as part of the \xBF escape.
    EXPECT_EQ(CsvCodec::decode(QByteArray("\xEF\xBB\xBF"
                                          "a;b\r\n1;\xC3\xBC\r\n")),
              QStringLiteral("a;b\n1;ü\n"));
}

TEST(CsvCodecTest, DecodeDropsMarksAndCarriageReturnsInsideQuotesToo) {
    // Quotes give no protection at this stage. In the second quoted field a mark sits between CR
    // and LF: once it is gone the two meet and become one LF, so the marks have to go first. The
    // CR at the very end has no LF after it and stays.
    EXPECT_EQ(CsvCodec::decode(QByteArray("\xEF\xBB\xBF"
                                          "a;\"x\r\n\xEF\xBB\xBFy\"\r\n\"\"\"\r\xEF\xBB\xBF\n\"\r")),
              QString::fromUtf8("a;\"x\ny\"\n\"\"\"\n\"\r"));
}

TEST(CsvCodecTest, QuotedFieldsStayAsWrittenUnquotedOnesAreTrimmed) {
    // Blanks before an opening quote are dropped, blanks between the quotes are kept: the three
    // cells give "x", " y " and "z".
    const auto rows = CsvCodec::parse(QStringLiteral("a;b;c\n  x ;\" y \"; \"z\"\n"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1], QStringList({"x", " y ", "z"}));
}

TEST(CsvCodecTest, QuotesInsideAnUnquotedFieldAreTextAndAQuoteAfterBlanksOpensQuoting) {
    const QString manyQuotes(100000, u'"');
    // The first cell starts with x, so its quotes are plain text and the doubled pair stays
    // doubled. The second opens quoting after two blanks, which protects its semicolon, and the
    // blank behind the closing quote is kept: "q;r ". In the third, 100000 quotes after an x come
    // back without being paired up.
    const auto rows = CsvCodec::parse(QStringLiteral("a;b;c\n  x\"y\"\"z ;  \"q;r\" ;x") + manyQuotes +
                                      QStringLiteral("\n"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1], QStringList({"x\"y\"\"z", "q;r ", "x" + manyQuotes}));
}

TEST(CsvCodecTest, EncodeWritesBomSemicolonsCrLfAndQuotesOnlyWhereNeeded) {
    // " x" is quoted because parse would trim it otherwise. An empty field is written as nothing,
    // and no line break follows the last row.
    const QByteArray bytes =
        CsvCodec::encode({{"ID", "Name"}, {"0042", "a;b"}, {" x", "sagt \"ja\""}, {"", "ü"}});
    EXPECT_EQ(bytes, QByteArray("\xEF\xBB\xBF"
                                "ID;Name\r\n"
                                "0042;\"a;b\"\r\n"
                                "\" x\";\"sagt \"\"ja\"\"\"\r\n"
                                ";\xC3\xBC"));
}

struct GuardCase {
    const char* label;
    const char* cell;
    const char* written; // the cell as it stands in the file
};

class FormulaGuardTest : public ::testing::TestWithParam<GuardCase> {};

// The cell stands last in the last row, so "written" runs to the end of the file and the
// comparison covers every byte. Reading back then has to take away exactly what writing added.
TEST_P(FormulaGuardTest, WritesTheCellAsTextAndReadsItBack) {
    const QString cell = QString::fromUtf8(GetParam().cell);
    const QByteArray bytes = CsvCodec::encode({{"ID", "Zelle"}, {"1", cell}});
    EXPECT_EQ(bytes, QByteArray("\xEF\xBB\xBFID;Zelle\r\n1;") + GetParam().written);
    const auto rows = CsvCodec::parse(CsvCodec::decode(bytes));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1], QStringList({"1", cell}));
}

// A cell that already starts with apostrophes before a formula start gets one more, since reading
// removes one: "'=x" is written as "''=x" and comes back as "'=x". Left alone, it would come back
// as "=x". Guarding and quoting are separate steps: "-1,5" is guarded because the comma keeps it
// from counting as a number, and quoted because it contains a comma.
INSTANTIATE_TEST_SUITE_P(
    Table, FormulaGuardTest,
    ::testing::Values(
        GuardCase{"Command", "=cmd|' /C calc'!A0", "\"'=cmd|' /C calc'!A0\""},
        GuardCase{"Hyperlink", "=HYPERLINK(\"http://x\";\"y\")",
                  "\"'=HYPERLINK(\"\"http://x\"\";\"\"y\"\")\""},
        GuardCase{"At", "@SUM(1+1)", "'@SUM(1+1)"}, GuardCase{"PlusText", "+A1", "'+A1"},
        GuardCase{"MinusSum", "-5+5", "'-5+5"}, GuardCase{"ExponentThenFormula", "-1e5+A1", "'-1e5+A1"},
        GuardCase{"GermanDecimal", "-1,5", "\"'-1,5\""}, GuardCase{"ExponentWithoutDigits", "-1e", "'-1e"},
        GuardCase{"ExponentAlone", "-e5", "'-e5"}, GuardCase{"ExponentAndText", "-1e5x", "'-1e5x"},
        GuardCase{"TwoSigns", "--", "'--"}, GuardCase{"ApostropheMinus", "'-", "''-"},
        GuardCase{"ApostrophePhone", "'+49 30 123", "''+49 30 123"}, GuardCase{"Tab", "\tx", "\"'\tx\""},
        GuardCase{"CarriageReturn", "\rx", "\"'\rx\""},
        // a real leading apostrophe before a formula start keeps its own
        GuardCase{"ApostropheEquals", "'=x", "''=x"}, GuardCase{"TwoApostrophesMinus", "''-1", "'''-1"},
        // nothing a spreadsheet would run: unchanged
        GuardCase{"ApostropheAlone", "'", "'"}, GuardCase{"ApostropheText", "'abc", "'abc"},
        GuardCase{"EqualsInside", "a=b", "a=b"}, GuardCase{"BlankBeforeEquals", " =1", "\" =1\""},
        // numbers and phone numbers are what they are
        GuardCase{"Phone", "+49 30 123", "+49 30 123"},
        GuardCase{"PhoneWithMarks", "+49 (030) 123/45-67", "+49 (030) 123/45-67"},
        GuardCase{"Negative", "-5", "-5"}, GuardCase{"NegativeDecimal", "-1.5", "-1.5"},
        GuardCase{"Exponent", "-1e5", "-1e5"}, GuardCase{"ExponentSigned", "+2.5E-3", "+2.5E-3"},
        // a sign alone ("-" stands for no number) is no formula
        GuardCase{"MinusAlone", "-", "-"}, GuardCase{"PlusAlone", "+", "+"}),
    vexo::test::rowLabel);

// A file written with a guard before every "+" and "-" (older versions, other programs) loses exactly
// one apostrophe on import, numbers included.
TEST(CsvCodecTest, ReadingTakesOneGuardAwayFromAnyFormulaStart) {
    // Reading removes more than writing adds: encode leaves "+49 30 123" bare, yet a guard in
    // front of it is still taken off. "''-5" loses one of its two apostrophes, and "'abc" keeps
    // its own because no formula start follows.
    const auto rows = CsvCodec::parse(QStringLiteral("Telefon;Wert;Text\n'+49 30 123;''-5;'abc"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1], QStringList({"+49 30 123", "'-5", "'abc"}));
}

// Text built from the pieces that trouble CSV: quotes, every separator candidate, line breaks,
// blanks, formula starts, apostrophes, byte order marks, non-ASCII (also outside the BMP).
class RandomText {
public:
    // The same seed gives the same sequence, so a failing row or patient number can be reproduced.
    explicit RandomText(unsigned seed)
        : m_random(seed) {}
    QString next(int maxPieces) {
        static const QStringList pieces{"\"",   ";",          ",",      "|",      "\t",     "\r",     "\n",
                                        "\r\n", " ",          "'",      "=",      "+",      "-",      "@",
                                        "\"\"", "a",          "Z",      "0",      "sep=",   "Müller", "ß",
                                        "€",    "\U0001F600", "\u00A0", "\uFEFF", "\u2028", "x y"};
        QString text;
        // The + 1 makes maxPieces reachable: next(6) joins 0 to 6 pieces, so empty text occurs
        // too. Pieces can also combine, such as "\r" followed by "\n".
        const int count = int(m_random() % unsigned(maxPieces + 1));
        for (int i = 0; i < count; ++i)
            text += pieces[qsizetype(m_random() % unsigned(pieces.size()))];
        return text;
    }
    // Yields 0 to below - 1. below must not be 0, as it is the divisor.
    unsigned number(unsigned below) { return m_random() % below; }

private:
    std::mt19937 m_random;
};

// What reading makes of any field: byte order marks go, and CR LF (any run of CRs before an LF) becomes LF.
QString asRead(QString field) {
    // The order matters: removing the mark from CR, mark, LF first creates the CR LF pair that the
    // second step turns into LF. The field is a copy, so the caller's text stays unchanged.
    return field.remove(QChar(0xFEFF))
        .replace(QRegularExpression(QStringLiteral("\r+\n")), QStringLiteral("\n"));
}

TEST(CsvRoundTripTest, WhatEncodeWritesParseReadsBackExactly) {
    RandomText random(20240501);
    QList<QStringList> rows;
    for (int r = 0; r < 300; ++r) {
        QStringList row;
        // One to seven fields, so rows differ in length and have to keep it.
        const unsigned fields = 1 + random.number(7);
        for (unsigned f = 0; f < fields; ++f)
            row << random.next(6);
        // parse skips rows whose fields are all empty. Keeping them here would make the row counts
        // differ and shift each later comparison.
        if (!std::all_of(row.cbegin(), row.cend(), [](const QString& f) { return f.isEmpty(); }))
            rows << row;
    }
    const QList<QStringList> read = CsvCodec::parse(CsvCodec::decode(CsvCodec::encode(rows)));
    // Has to stop the test on a mismatch, because the loop below indexes read by the positions of
    // rows.
    ASSERT_EQ(read.size(), rows.size());
    for (qsizetype r = 0; r < rows.size(); ++r) {
        QStringList expected;
        for (const QString& field : rows[r])
            expected << asRead(field);
        EXPECT_EQ(read[r], expected) << "row " << r;
    }
}

TEST(CsvRoundTripTest, ExportedPatientsReadBackExactly) {
    RandomText random(7);
    QList<Patient> patients;
    // The case that once read as nothing: quote and separator in the number, other separators in the name.
    Patient awkward;
    // Written as """;": the inner quote is doubled and the semicolon forces the outer pair.
    awkward.id = "\";";
    awkward.lastName = "Meier|Schulz, Anna";
    patients << awkward;
    while (patients.size() < 300) {
        Patient p;
        p.id = random.next(4);
        // Tested in the form reading will see, not as generated: an id made of a byte order mark
        // alone is not empty yet, but is after asRead. Such a patient would land in
        // records.missing and break the checks below. A skipped one does not count towards the
        // 300.
        if (asRead(p.id).trimmed().isEmpty() || asRead(p.id).trimmed() == "-")
            continue; // no patient number: such a row asks for one on import
        p.lastName = random.next(5);
        p.firstName = random.next(5);
        p.dob = random.next(3);
        p.phone = random.next(3);
        p.email = random.next(3);
        patients << p;
    }
    const QByteArray bytes = PatientCsv::exportBytes(patients);
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const PatientCsv::Records records = PatientCsv::readRecords(CsvCodec::parse(CsvCodec::decode(bytes)));
    EXPECT_TRUE(records.missing.isEmpty());
    ASSERT_EQ(records.withId.size(), patients.size());
    for (qsizetype i = 0; i < patients.size(); ++i) {
        // Each value is read trimmed; values without blanks at their ends come back exactly.
        const Patient& p = patients[i];
        // Filled by position, so the order has to follow the members of Patient, with the first
        // name before the last name. All values are strings, so a swap would still compile.
        const Patient expected{asRead(p.id).trimmed(),       asRead(p.firstName).trimmed(),
                               asRead(p.lastName).trimmed(), asRead(p.dob).trimmed(),
                               asRead(p.phone).trimmed(),    asRead(p.email).trimmed()};
        EXPECT_EQ(records.withId[i], expected) << "patient " << i;
    }
}

struct HeaderCase {
    const char* label;
    QStringList header;
    // Positions in the order id, firstName, lastName, dob, phone, email, with -1 for a column not
    // found. In AllColumns the 2 before the 1 says that Vorname is at index 2 and Nachname at
    // index 1.
    PatientCsv::Columns columns;
};

class HeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTest, FindsColumnsByName) {
    // Members are compared one by one so that a failure tells which column was mistaken.
    const PatientCsv::Columns found = PatientCsv::findColumns(GetParam().header);
    const PatientCsv::Columns& want = GetParam().columns;
    EXPECT_EQ(found.id, want.id);
    EXPECT_EQ(found.firstName, want.firstName);
    EXPECT_EQ(found.lastName, want.lastName);
    EXPECT_EQ(found.dob, want.dob);
    EXPECT_EQ(found.phone, want.phone);
    EXPECT_EQ(found.email, want.email);
}

// Blanks around a name and punctuation in it do not prevent a match, as " Nummer " and "Pat-ID"
// show. Where two headers fit the same column, the one further left is taken.
INSTANTIATE_TEST_SUITE_P(
    Table, HeaderTest,
    ::testing::Values(
        HeaderCase{"AllColumns",
                   {"ID", "Nachname", "Vorname", "Geburtsdatum", "Telefon", "E-Mail"},
                   {0, 2, 1, 3, 4, 5}},
        // Patienten-Nr. reduces to patientennr: no number column
        HeaderCase{"PatientenNr", {"Patienten-Nr.", "Name"}, {-1, -1, 1, -1, -1, -1}},
        HeaderCase{"PatId", {"Pat-ID"}, {0, -1, -1, -1, -1, -1}},
        HeaderCase{"PatientenId", {"Patienten-ID"}, {0, -1, -1, -1, -1, -1}},
        HeaderCase{"Nr", {"Nr."}, {0, -1, -1, -1, -1, -1}},
        HeaderCase{"NummerPadded", {" Nummer "}, {0, -1, -1, -1, -1, -1}},
        // Titel contains "tel": taken as the phone column before the real one
        HeaderCase{"TitelBeforeTelefon", {"Titel", "Telefon"}, {-1, -1, -1, -1, 0, -1}},
        // Vorname is never the last name
        HeaderCase{"OtherWords", {"Vorname", "Familienname", "DOB", "Mobil", "Mail"}, {-1, 0, 1, 2, 3, 4}}),
    vexo::test::rowLabel);

// Takes the last name first, the reverse of the member order used in braced Patient values. The
// remaining fields keep their defaults.
Patient make(const QString& id, const QString& last, const QString& first) {
    Patient p;
    p.id = id;
    p.lastName = last;
    p.firstName = first;
    return p;
}

TEST(PatientCsvTest, RowsGoToTheImportOrMissingListOrAreSkipped) {
    // A number is enough for the import, even without names, and the short row "17" counts
    // although its other columns are absent. A "-" stands for no number, so that row goes to the
    // missing list with its id emptied. The row of single blanks is skipped like the empty one.
    const QList<QStringList> rows{{"Nr", "Name", "Vorname"},
                                  {"0042", "", ""},
                                  {"", "Ohne", "Nummer"},
                                  {"-", "Strich", "Nummer"},
                                  {"", "", ""},
                                  {" ", " "},
                                  {"17"}};
    const PatientCsv::Records records = PatientCsv::readRecords(rows);
    ASSERT_EQ(records.withId.size(), 2);
    EXPECT_EQ(records.withId[0].id, "0042");
    EXPECT_EQ(records.withId[1].id, "17");
    ASSERT_EQ(records.missing.size(), 2);
    EXPECT_EQ(records.missing[0].lastName, "Ohne");
    EXPECT_EQ(records.missing[1].lastName, "Strich");
    EXPECT_EQ(records.missing[1].id, "");
}

// Quoted or not, every value is trimmed, byte order marks inside quotes included.
TEST(PatientCsvTest, ValuesAreTrimmedAlsoInsideQuotes) {
    // Two steps share the work: decode removes the marks, parse keeps the blanks inside quotes,
    // and readRecords trims them. The first name goes from mark, blank, Anna, blank to " Anna "
    // and then to "Anna".
    const QByteArray file = "ID;Nachname;Vorname;Telefon\r\n"
                            "\" 0042 \";\" Meier\xEF\xBB\xBF\";\"\xEF\xBB\xBF Anna \";\"+49 30 123\t\"";
    const auto records = PatientCsv::readRecords(CsvCodec::parse(CsvCodec::decode(file)));
    ASSERT_EQ(records.withId.size(), 1);
    EXPECT_EQ(records.withId[0].id, "0042");
    EXPECT_EQ(records.withId[0].lastName, "Meier");
    EXPECT_EQ(records.withId[0].firstName, "Anna");
    EXPECT_EQ(records.withId[0].phone, "+49 30 123");
}

TEST(PatientCsvTest, ExportThenReadKeepsEveryFieldAndLeadingZeros) {
    Patient p = make("0042", "Nachname; mit Semikolon", "Ä \"Zitat\"");
    p.dob = "1980-05-17";
    p.phone = "+49 30 123";
    p.email = "a@b.de";
    const QByteArray bytes = PatientCsv::exportBytes({p, make("7", "B", "C")});
    const auto records = PatientCsv::readRecords(CsvCodec::parse(CsvCodec::decode(bytes)));
    ASSERT_EQ(records.withId.size(), 2);
    EXPECT_EQ(records.withId[0], p);
    // The id leaves as bare digits, so its leading zeros are in the file itself and not restored
    // on reading.
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBFID;Nachname;Vorname;Geburtsdatum;Telefon;E-Mail\r\n0042;"));
    EXPECT_TRUE(bytes.contains(";1980-05-17;+49 30 123;a@b.de\r\n")) << "a phone number leaves as it is";
    EXPECT_FALSE(bytes.endsWith("\r\n"));
}

// Even without patients the header is written, with no line break behind it.
TEST(PatientCsvTest, EmptyTableExportsTheHeaderAlone) {
    EXPECT_EQ(PatientCsv::exportBytes({}),
              QByteArray("\xEF\xBB\xBFID;Nachname;Vorname;Geburtsdatum;Telefon;E-Mail"));
}

} // namespace
