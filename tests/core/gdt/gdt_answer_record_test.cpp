/*
 * Compares the bytes of answer records with bytes put together by an independent line helper, row
 * by row from one table. Every expectation begins with the same record type line, because the
 * builder writes it before anything is added. The rows then go through order, conditional lines,
 * the header taken from the settings, both encodings and the splitting of long content.
 */
#include <QByteArray>
#include <QString>

#include <functional>

#include <gtest/gtest.h>

#include "core/core_settings.h"
#include "core/gdt/gdt_answer_record.h"

namespace vexo::gdt {
namespace {

// One line as the practice system reads it: three length digits, the field id, the bytes, CR LF.
QByteArray line(const char* id, const QByteArray& content) {
    // The 9 stands for three length digits, four id characters and CR LF, so "42" under 3000 gives
    // 2 + 9 = 011. The content has to be encoded already, since its bytes are counted, and may
    // hold at most 990 of them, or the length needs a fourth digit.
    return QByteArray::number(content.size() + 9).rightJustified(3, '0') + id + content + "\r\n";
}

const QByteArray kHead = line("8000", "6310");

struct Row {
    const char* name;
    std::function<QByteArray()> build;
    QByteArray expected;
};

core::CoreSettings allSwitchedOff() {
    core::CoreSettings s;
    // All five switches have to go off: default settings have them on, which is why the row for
    // the fixed order expects five header lines.
    s.gdt_export_version_enabled = s.gdt_export_receiver_enabled = s.gdt_export_sender_enabled =
        s.gdt_export_software_enabled = s.gdt_export_software_version_enabled = false;
    return s;
}

TEST(GdtAnswerRecord, Table) {
    // The last row shows the limit of a line: 1000 characters become 990 + 9 = 999, the largest
    // length three digits can hold, and 10 + 9 = 019 for the rest.
    const std::vector<Row> rows = {
        {"an empty record is its record type", [] { return GdtAnswerRecord("2").bytes(); }, kHead},
        {"lines follow in the order given",
         [] { return GdtAnswerRecord("2").add("8402", "ALLG00").add("3000", "42").bytes(); },
         kHead + line("8402", "ALLG00") + line("3000", "42")},
        {"an empty content still gives its line",
         [] { return GdtAnswerRecord("2").add("8402", QString()).bytes(); }, kHead + line("8402", "")},
        {"addIf leaves out what is switched off or empty",
         [] { return GdtAnswerRecord("2").addIf(false, "8315", "A").addIf(true, "8316", "").bytes(); },
         kHead},
        {"addIf writes what is switched on and set",
         [] { return GdtAnswerRecord("2").addIf(true, "8315", "A").bytes(); }, kHead + line("8315", "A")},
        {"the settings' sender lines in their fixed order",
         [] { return GdtAnswerRecord("2").addSettingsHeader(core::CoreSettings()).bytes(); },
         kHead + line("9218", "02.10") + line("8315", "D2EDO_VI") + line("8316", "RIRIRA") +
             line("0102", "T2med GmbH & Co. KG") + line("0103", "T2med")},
        {"switched-off sender lines are left out",
         [] { return GdtAnswerRecord("2").addSettingsHeader(allSwitchedOff()).bytes(); }, kHead},
        {"empty sender values are left out",
         [] {
             // Both switches stay on here, so it is the empty value alone that drops 8315 and
             // 0102.
             core::CoreSettings s;
             s.gdt_receiver.clear();
             s.gdt_software.clear();
             return GdtAnswerRecord("2").addSettingsHeader(s).bytes();
         },
         kHead + line("9218", "02.10") + line("8316", "RIRIRA") + line("0103", "T2med")},
        {"code page 437 for \"1\"",
         [] { return GdtAnswerRecord("1").add("6220", QStringLiteral("§ 5 µ")).bytes(); },
         kHead + line("6220", "\x15 5 \xe6")},
        {"Latin-1 otherwise, \"?\" for what it cannot carry",
         [] { return GdtAnswerRecord("2").add("6220", QStringLiteral("café ☎")).bytes(); },
         kHead + line("6220", "caf\xe9 ?")},
        {"umlauts spelled out, line breaks blanked",
         [] { return GdtAnswerRecord("1").add("3101", QStringLiteral("Müller\r\nX")).bytes(); },
         kHead + line("3101", "Mueller  X")},
        {"long content continues in lines of its field",
         [] { return GdtAnswerRecord("2").add("6220", QString(1000, QLatin1Char('a'))).bytes(); },
         kHead + line("6220", QByteArray(990, 'a')) + line("6220", QByteArray(10, 'a'))},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.build(), row.expected) << row.name;
}

} // namespace
} // namespace vexo::gdt
