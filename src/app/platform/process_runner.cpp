#include "platform/process_runner.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <QCoro/QCoroProcess>

namespace vexo::platform {

bool SystemProcessRunner::startDetached(const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
}

QCoro::Task<ProcessResult> SystemProcessRunner::run(QString program, QStringList arguments, int timeoutMs) {
    QProcess process;
    ProcessResult result;
    // A program that is not there would otherwise keep the awaited start waiting its full time-out.
    if (QStandardPaths::findExecutable(program).isEmpty() && !QFileInfo(program).isExecutable())
        co_return result;
    auto coProcess = qCoro(process);
    if (!co_await coProcess.start(program, arguments)) {
        co_return result;
    }
    result.started = true;
    if (!co_await coProcess.waitForFinished(timeoutMs)) {
        process.kill();
        // Awaited: the killed program is reaped without holding up the window.
        co_await coProcess.waitForFinished(1000);
        result.standardOutput = process.readAllStandardOutput();
        result.standardError = process.readAllStandardError();
        co_return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    co_return result;
}

} // namespace vexo::platform
