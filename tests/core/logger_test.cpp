#include <QThread>

#include "core/app_logger.h"
#include "core/logger.h"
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

class DatabaseLoggerTest : public test::LoggedTest {};

TEST_F(DatabaseLoggerTest, ALoggerWithoutSinkWritesToTheLogDatabaseFromAnyThread) {
    const Logger log(QStringLiteral("VexoMail"));
    log.warn(QStringLiteral("vorher"));
    QThread* worker = QThread::create([log]() { log.error(QStringLiteral("vom Worker")); });
    worker->start();
    worker->wait();
    delete worker;
    log.asUser(QStringLiteral("anna"), QStringLiteral("nachher"));
    // The worker's line is handed to the main thread and stored once that thread takes it in.
    EXPECT_EQ(logLines(QStringLiteral("VexoMail")),
              QStringList({"WARN|vorher", "anna|nachher", "ERROR|vom Worker"}));
}

} // namespace
} // namespace vexo::core
