#include "platform/printer_list.h"

#include <QDebug>

namespace vexo::platform {

QCoro::Task<QStringList> PrinterList::systemPrinters() {
    const QString program = QStringLiteral("lpstat");
    const QStringList arguments{QStringLiteral("-a")};
    const ProcessResult result = co_await m_processes.run(program, arguments);
    if (!result.started) {
        const QString error = result.standardError.isEmpty()
                                  ? QStringLiteral("lpstat konnte nicht gestartet werden")
                                  : QString::fromUtf8(result.standardError);
        qDebug().noquote() << QStringLiteral("Fehler beim Abrufen der Drucker: ") + error;
        co_return QStringList();
    }
    if (result.exitCode != 0)
        co_return QStringList();
    QStringList printers;
    const QList<QByteArray> lines = result.standardOutput.split('\n');
    for (const QByteArray& line : lines) {
        const qsizetype space = line.indexOf(' ');
        const QString name = QString::fromUtf8(space < 0 ? line : line.left(space)).trimmed();
        if (!name.isEmpty())
            printers << name;
    }
    co_return printers;
}

} // namespace vexo::platform
