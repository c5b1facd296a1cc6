#pragma once

// Headers with Q_OBJECT include QCoro through here: moc cannot parse the C++20 library headers that
// QCoro pulls in, and it needs no more than the name of the task type.
#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#else
namespace QCoro {
template <typename T> class Task;
}
#endif
