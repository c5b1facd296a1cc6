#pragma once

#include <QString>

namespace vexo::varodozed {

// One telephone message of the transcript folder.
struct Transcript {
    QString id; // file name with ".json"
    QString status = QStringLiteral("none");
    QString assignedUser;
};

} // namespace vexo::varodozed
