/*
 * Runs one of two print commands, waits for it to exit and turns the outcome into a text for the
 * user. A command that did not start, one that exited with a code other than 0 and a success take
 * separate exits, and only the first two write to the log.
 */
#include "modules/forms/run/form_printer.h"

#include "core/app_logger.h"
#include "platform/process_runner.h"

namespace vexo::forms::run {

QCoro::Task<std::optional<QString>> printPdfDirectly(platform::ProcessRunner& processes, QString file,
                                                     QString printer, core::Logger log) {
    const bool named = !printer.isEmpty();
    const QString program = named ? QStringLiteral("lp") : QStringLiteral("lpr");
    const QStringList arguments =
        named ? QStringList{QStringLiteral("-d"), printer, file} : QStringList{file};
    auto running = processes.run(program, arguments);
    const platform::ProcessResult result = co_await std::move(running);
    if (!result.started) {
        log.error(QStringLiteral("Fehler beim Direktdruck: %1 konnte nicht gestartet werden.").arg(program));
        co_return QStringLiteral("Druckbefehl \"%1\" nicht gefunden.").arg(program);
    }
    // The user sees the command's own error text, or its exit code when it wrote none. In the log
    // line that text is filled in last, so a "%1" inside it is not taken for a placeholder.
    if (result.exitCode != 0) {
        const QString reason = QString::fromLocal8Bit(result.standardError).trimmed();
        log.error(QStringLiteral("Fehler beim Direktdruck: %1 endete mit %2: %3")
                      .arg(program)
                      .arg(result.exitCode)
                      .arg(core::Logger::outside(reason)));
        co_return reason.isEmpty()
            ? QStringLiteral("Drucken fehlgeschlagen (%1 endete mit %2).").arg(program).arg(result.exitCode)
            : QStringLiteral("Drucken fehlgeschlagen: ") + reason;
    }
    co_return std::nullopt;
}

} // namespace vexo::forms::run
