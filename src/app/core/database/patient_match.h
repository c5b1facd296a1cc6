#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "core/database/patient.h"

// The rules by which incoming items are matched against the patient table. Pure functions over the
// list in its stored order: the first hit in that order wins.
namespace vexo::core::patient_match {

// The comparison form of a name: trimmed, lower case, ß/ä/ö/ü spelled out.
QString normalizeName(const QString& name);

// The stored patient the query most likely is: by number, then by digits of the number, then by name.
std::optional<Patient> findMatch(const QList<Patient>& patients, const Patient& query);
// Same normalised names and the same trimmed birth date.
std::optional<Patient> findExactMatch(const QList<Patient>& patients, const QString& firstName,
                                      const QString& lastName, const QString& dob);
// Every patient that agrees in exactly two of first name, last name and birth date.
QList<Patient> findPartialMatches(const QList<Patient>& patients, const QString& firstName,
                                  const QString& lastName, const QString& dob);
// True when the match of the candidate already holds every value the candidate supplies.
bool isPatientUpToDate(const QList<Patient>& patients, const Patient& candidate);

} // namespace vexo::core::patient_match
