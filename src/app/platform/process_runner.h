#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "platform/coro.h"

namespace vexo::platform {

struct ProcessResult {
    bool started = false; // false when the program could not be started at all
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Starts programs with argument lists, never through a shell.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Starts a program that outlives us; true when it was started.
    virtual bool startDetached(const QString& program, const QStringList& arguments) = 0;
    // Runs a program to its end (or until timeoutMs passes, then it is killed).
    virtual QCoro::Task<ProcessResult> run(QString program, QStringList arguments, int timeoutMs = 30000) = 0;
};

class SystemProcessRunner final : public ProcessRunner {
public:
    bool startDetached(const QString& program, const QStringList& arguments) override;
    QCoro::Task<ProcessResult> run(QString program, QStringList arguments, int timeoutMs = 30000) override;
};

} // namespace vexo::platform
