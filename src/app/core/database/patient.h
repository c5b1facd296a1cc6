#pragma once

#include <QString>
#include <QVariantMap>

namespace vexo::core {

// One row of the shared patient table. Every field is text; a missing value is the empty text.
struct Patient {
    QString id; // the practice system's patient number, free text; may be empty or "-"
    QString firstName;
    QString lastName;
    QString dob; // as a rule an ISO date; may be empty or "-"
    QString phone;
    QString email;

    static Patient fromMap(const QVariantMap& row);
    QVariantMap toMap() const;
    // The keys of toMap and the table's columns, in this order.
    static const QStringList& keys();

    // A birth date for display: ISO dates (optionally with a time) as DD.MM.YYYY, blank as "-",
    // anything else trimmed but unchanged.
    static QString formatDob(const QString& dob);
    QString displayDob() const { return formatDob(dob); }

    bool operator==(const Patient&) const = default;
};

} // namespace vexo::core
