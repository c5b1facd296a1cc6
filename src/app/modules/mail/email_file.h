#pragma once

#include <QDateTime>
#include <QString>

namespace vexo::mail {

// One file of the mail inbox as listed: its name, what its .meta says, and where it lies.
struct EmailFile {
    QString fileName;
    QString sender = QStringLiteral("Unbekannt");
    QString patientId = QStringLiteral("-");
    QString lastName = QStringLiteral("Unbekannt");
    QString firstName;
    QString dob = QStringLiteral("-");
    QString description;
    QDateTime emailDate; // invalid when the .meta has none
    QString inboxFolder;
    QString archiveFolder;
    bool manuallyRenamed = false;
    bool operator==(const EmailFile&) const = default;
};

} // namespace vexo::mail
