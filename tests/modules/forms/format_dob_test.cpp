/*
 * Checks a table of date-of-birth spellings against the text formatDob gives: dates are rearranged
 * to day.month.year without a calendar check (1980-13-45 gives 45.13.1980), other text comes back
 * trimmed.
 */
#include "modules/forms/format_dob.h"
#include "support/test_helpers.h"

namespace vexo::forms {
namespace {

TEST(FormatDob, Spellings) {
    // 20011201 would also be a date when read day first, 20.01.1201, yet it is expected year
    // first.
    const std::pair<const char*, const char*> cases[] = {
        {"1980-03-07", "07.03.1980"},
        {"1980/3/7", "07.03.1980"},
        {"1980-03-07T00:00:00", "07.03.1980"},
        {"1980-03-07 12:00", "07.03.1980"},
        {"7.3.1980", "07.03.1980"},
        {"07/03/1980", "07.03.1980"},
        {"07031980", "07.03.1980"},
        {"19800307", "07.03.1980"},
        {"12122012", "12.12.2012"},
        {"20011201", "01.12.2001"},
        {"07.03.80", "07.03.80"},
        {"1980-13-45", "45.13.1980"},
        {"  ", ""},
        {"-", "-"},
        {" unbekannt ", "unbekannt"},
        {"99999999", "99.99.9999"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(formatDob(QString::fromUtf8(input)), QString::fromUtf8(expected)) << input;
}

} // namespace
} // namespace vexo::forms
