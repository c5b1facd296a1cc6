/*
 * Runs lpstat through the injected runner and cuts the names out of its output; only a failed
 * start yields an error text.
 */
#include "platform/printer_list.h"

namespace vexo::platform {

QCoro::Task<PrinterList::Result> PrinterList::systemPrinters() {
    const QString program = QStringLiteral("lpstat");
    const QStringList arguments{QStringLiteral("-a")};
    const ProcessResult result = co_await m_processes.run(program, arguments);
    Result printers;
    if (!result.started) {
        printers.error =
            QStringLiteral("Fehler beim Abrufen der Drucker: ") +
            (result.standardError.isEmpty() ? QStringLiteral("lpstat konnte nicht gestartet werden")
                                            : QString::fromUtf8(result.standardError));
        co_return printers;
    }
    // With SystemProcessRunner a run killed at its time-out also ends here, as exitCode is still
    // -1, so partial output is not parsed.
    if (result.exitCode != 0)
        co_return printers;
    const QList<QByteArray> lines = result.standardOutput.split('\n');
    for (const QByteArray& line : lines) {
        const qsizetype space = line.indexOf(' ');
        const QString name = QString::fromUtf8(space < 0 ? line : line.left(space)).trimmed();
        // Drops the empty piece that split leaves after the last newline.
        if (!name.isEmpty())
            printers.names << name;
    }
    co_return printers;
}

} // namespace vexo::platform
