#pragma once

#include <QDateTime>
#include <QString>

namespace vexo::mail {

// What a .meta says for a sender or a name it doesn't know.
inline const QString kUnknownValue = QStringLiteral("Unbekannt");

// One file of the mail inbox as listed: its name, what its .meta says, and where it lies.
struct EmailFile {
    QString fileName;
    QString sender = kUnknownValue;
    QString patientId = QStringLiteral("-");
    QString lastName = kUnknownValue;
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
