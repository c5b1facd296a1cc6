#pragma once

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

namespace vexo::docs {

// One listed document of the active inbox, as derived from its file name and sidecars; never changed
// after the listing built it.
struct DokuFile {
    QString fileName; // with extension; identifies the document in its inbox
    QString patientId = QStringLiteral("-");
    QString lastName = QStringLiteral("Unbekannt");
    QString firstName;
    QString dob = QStringLiteral("-"); // DD.MM.YYYY from a file name, or what a .meta holds
    QString description;
    QDateTime date;
    bool manuallyRenamed = false; // the user chose the name: shown and handed over unchanged
    bool hasDiagnoses = false;
    nlohmann::ordered_json diagnoses = nlohmann::ordered_json::array();
};

} // namespace vexo::docs
