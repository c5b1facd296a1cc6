#pragma once

#include <QByteArray>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vexo::test {

// Holds an exclusive lock shared by every test run on this machine (other build trees and parallel
// CTest runs included) while it lives; for resources the product fixes, such as a port.
class MachineLock {
public:
    explicit MachineLock(const QByteArray& name)
        : m_fd(::open(("/tmp/vexo-" + name + ".lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~MachineLock() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

private:
    int m_fd;
};

} // namespace vexo::test
