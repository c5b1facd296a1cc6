#pragma once

#include <QFile>
#include <QString>

#include <unistd.h>

namespace vexo::test {

// The folder of a server fixture (PostgreSQL, Dovecot) for this test run. CTest starts the fixture
// scripts and the tests as its own children, so its process id tells two runs in one build tree
// apart; a binary started by hand gets a folder of its own.
inline QString fixtureRunDir(const char* base) {
    const pid_t parent = getppid();
    QFile name(QStringLiteral("/proc/%1/comm").arg(parent));
    const bool underCtest = name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "ctest";
    return QString::fromLocal8Bit(base) + QLatin1Char('-') + QString::number(underCtest ? parent : getpid());
}

} // namespace vexo::test
