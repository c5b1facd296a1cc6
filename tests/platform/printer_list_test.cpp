/*
 * Checks how PrinterList turns the output of lpstat into printer names, first with a scripted
 * process runner and then with a real shell script found through PATH.
 */
#include <QDir>
#include <QFile>

#include "platform/printer_list.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

namespace vexo::test {
namespace {

using platform::PrinterList;
using test::runSync;

TEST(PrinterListTest, PrintersComeFromLpstat) {
    FakeProcessRunner processes;
    PrinterList printers(processes);
    struct Case {
        const char* name;
        platform::ProcessResult result;
        QStringList expected;
    };
    // A name is the text before the first space, so "A x" gives A. Lines that are empty or start
    // with a space give nothing, repeated names stay, and the carriage return after B is dropped.
    const Case cases[] = {
        {"two printers",
         {true, 0, "Brother_HL accepting requests since Mon 01 Jan\nKyocera-2 accepting requests\n", {}},
         {"Brother_HL", "Kyocera-2"}},
        {"empty and blank-led lines add nothing",
         {true, 0, "\n  indented line\nA x\n\nA y\nB\r\n", {}},
         {"A", "A", "B"}},
        {"non-zero exit", {true, 1, "Brother_HL accepting\n", "lpstat: No destinations added."}, {}},
        {"not startable", {false, -1, {}, {}}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Emptied for each case so that the size check below counts this case's launch alone.
        processes.started.clear();
        processes.nextResult = k.result;
        const PrinterList::Result found = test::runSync(printers.systemPrinters());
        EXPECT_EQ(found.names, k.expected);
        // Exit code 1 counts as "no printers" and sets no error; a program that could not be
        // started does.
        EXPECT_EQ(found.error.isEmpty(), k.result.started);
        ASSERT_EQ(processes.started.size(), 1);
        EXPECT_EQ(processes.started[0].program, QStringLiteral("lpstat"));
        EXPECT_EQ(processes.started[0].arguments, QStringList{QStringLiteral("-a")});
    }
}

TEST(PrinterListTest, PrintersThroughAFakeLpstatOnPath) {
    TempPaths paths;
    const QString bin = QDir(paths.root()).filePath(QStringLiteral("fakebin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    QFile script(QDir(bin).filePath(QStringLiteral("lpstat")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script exits with 3 unless its sole argument is -a, so a wrong call would show up as an
    // empty list.
    script.write("#!/bin/sh\n"
                 "[ \"$#\" = 1 ] && [ \"$1\" = -a ] || exit 3\n"
                 "printf 'Praxis_Laser accepting requests since today\\nEtiketten accepting requests\\n'\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QByteArray oldPath = qgetenv("PATH");
    // The fake folder goes first so that it hides an installed lpstat.
    qputenv("PATH", bin.toLocal8Bit() + ':' + oldPath);
    platform::SystemProcessRunner runner;
    PrinterList printers(runner);
    const QStringList names = test::runSync(printers.systemPrinters()).names;
    qputenv("PATH", oldPath);
    EXPECT_EQ(names, (QStringList{"Praxis_Laser", "Etiketten"}));
}

} // namespace
} // namespace vexo::test
