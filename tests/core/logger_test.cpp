/*
 * Checks how a Logger turns calls into stored lines, which are read back for one module as "level
 * or author|text". Loggers here write either to a recording sink or to the fixture's log database.
 * The test for repeated refusals adds a clock it moves by hand, so a minute passes without
 * waiting. The database test shows what becomes of a line logged on another thread.
 */
#include <QThread>

#include "core/app_logger.h"
#include "core/logger.h"
#include "support/fixed_clock.h"
#include "support/recording_log_sink.h"
#include "support/test_helpers.h"

namespace vexo::core {
namespace {

TEST(LoggerTest, EachLevelIsStoredAsTheWordTheLogHasAlwaysUsed) {
    struct Case {
        LogLevel level;
        const char* word;
    };
    for (const Case& c :
         {Case{LogLevel::Info, "INFO"}, Case{LogLevel::Warn, "WARN"}, Case{LogLevel::Error, "ERROR"}})
        EXPECT_EQ(levelWord(c.level), QString::fromLatin1(c.word));
}

TEST(LoggerTest, LinesCarryTheModuleAndTheirLevelOrAuthor) {
    auto [log, sink] = test::recordingLogger(QStringLiteral("Vexoforms"));
    // note() carries no level and is stored under the author "System". That is unrelated to the
    // module "System" further down, whose line lands in a list of its own.
    log.note(QStringLiteral("gestartet"));
    log.info(QStringLiteral("i"));
    log.warn(QStringLiteral("w"));
    log.error(QStringLiteral("e"));
    log.log(LogLevel::Warn, QStringLiteral("w2"));
    log.asUser(QStringLiteral("Dr. Weber"), QStringLiteral("Datei gelöscht"));
    log.forModule(QStringLiteral("System")).warn(QStringLiteral("anderes Modul"));
    EXPECT_EQ(log.module(), "Vexoforms");
    EXPECT_EQ(sink->lines(QStringLiteral("Vexoforms")),
              QStringList({"System|gestartet", "INFO|i", "WARN|w", "ERROR|e", "WARN|w2",
                           "Dr. Weber|Datei gelöscht"}));
    EXPECT_EQ(sink->lines(QStringLiteral("System")), QStringList({"WARN|anderes Modul"}));
}

// A peer that floods the program with the same bad request writes one line a minute, with the count of
// those left out; other lines and other modules pass on their own.
TEST(LoggerTest, IdenticalRefusalsAreOneLineAMinuteWithTheirCount) {
    auto clock = std::make_shared<test::FixedClock>(QDateTime(QDate(2026, 3, 2), QTime(9, 0)));
    auto sink = std::make_shared<test::RecordingLogSink>(clock);
    const Logger forms(QStringLiteral("Vexoforms"), sink);
    const Logger mail = forms.forModule(QStringLiteral("VexoMail"));
    // The first of these 5000 calls is stored at once and the other 4999 are counted. The call at
    // 59,999 ms is the 5000th left out, and the one at exactly 60,000 ms is written again, with
    // that count and the time of the first line, 09:00:00.
    for (int i = 0; i < 5000; ++i)
        forms.refused(QStringLiteral("Heartbeat fehlgeschlagen: kein JSON"));
    // This logger shares the sink with forms, so its line getting through shows that repeats are
    // counted per module.
    mail.refused(QStringLiteral("Heartbeat fehlgeschlagen: kein JSON"));
    forms.refused(QStringLiteral("Tablet-Antwort für Auftrag 7 abgelehnt"));
    // warn() with the very same text is written in full and isn't part of the count: holding
    // repeats back belongs to refused().
    forms.warn(QStringLiteral("Heartbeat fehlgeschlagen: kein JSON"));
    clock->advanceMs(59999);
    forms.refused(QStringLiteral("Heartbeat fehlgeschlagen: kein JSON"));
    clock->advanceMs(1);
    forms.refused(QStringLiteral("Heartbeat fehlgeschlagen: kein JSON"));
    EXPECT_EQ(sink->lines(QStringLiteral("Vexoforms")),
              QStringList(
                  {"WARN|Heartbeat fehlgeschlagen: kein JSON", "WARN|Tablet-Antwort für Auftrag 7 abgelehnt",
                   "WARN|Heartbeat fehlgeschlagen: kein JSON",
                   "WARN|Heartbeat fehlgeschlagen: kein JSON (dazu 5000 gleiche Meldungen seit 09:00:00 "
                   "nicht einzeln protokolliert)"}));
    EXPECT_EQ(sink->lines(QStringLiteral("VexoMail")),
              QStringList({"WARN|Heartbeat fehlgeschlagen: kein JSON"}));
}

TEST(LoggerTest, ValuesFromOutsideAreCutToTheirFirst200Characters) {
    struct Case {
        qsizetype length;
        QString suffix;
    };
    // Exactly 200 characters pass without a suffix. From 201 on the suffix names what was cut: 201
    // - 200 = 1, 3006 - 200 = 2806.
    for (const Case& c : {Case{0, {}}, Case{200, {}}, Case{201, "… (1 weitere Zeichen)"},
                          Case{3006, "… (2806 weitere Zeichen)"}, Case{15200, "… (15000 weitere Zeichen)"}}) {
        const QString value(c.length, QLatin1Char('x'));
        EXPECT_EQ(Logger::outside(value), value.left(200) + c.suffix) << c.length;
    }
}

class DatabaseLoggerTest : public test::LoggedTest {};

TEST_F(DatabaseLoggerTest, ALoggerOnTheLogDatabaseWritesFromAnyThread) {
    const Logger log = logger("VexoMail");
    log.warn(QStringLiteral("vorher"));
    // The lambda captures the logger by value, so the worker logs through its own copy.
    QThread* worker = QThread::create([log]() { log.error(QStringLiteral("vom Worker")); });
    worker->start();
    // wait() blocks the main thread without running its event loop, so the worker's line is still
    // pending when "nachher" is stored. That is why the error comes last although it was logged
    // earlier. The thread must also have finished before it is deleted.
    worker->wait();
    delete worker;
    log.asUser(QStringLiteral("anna"), QStringLiteral("nachher"));
    // The worker's line is handed to the main thread and stored once that thread takes it in.
    EXPECT_EQ(logLines(QStringLiteral("VexoMail")),
              QStringList({"WARN|vorher", "anna|nachher", "ERROR|vom Worker"}));
}

} // namespace
} // namespace vexo::core
