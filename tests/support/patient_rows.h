#pragma once

#include <QList>
#include <QStringList>

#include "core/database/patient.h"

namespace vexo::test {

// A patient written the way the tables in the tests read: id, first name, last name, then the rest.
inline core::Patient P(QString id, QString first, QString last, QString dob = {}, QString phone = {},
                       QString email = {}) {
    return core::Patient{id, first, last, dob, phone, email};
}

inline QStringList idsOf(const QList<core::Patient>& patients) {
    QStringList ids;
    for (const core::Patient& p : patients)
        ids << p.id;
    return ids;
}

} // namespace vexo::test
