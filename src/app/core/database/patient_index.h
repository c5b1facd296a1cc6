#pragma once

#include <optional>
#include <vector>

#include <QHash>
#include <QList>
#include <QString>

#include "core/database/patient.h"

namespace vexo::core {

// The rules by which incoming items are matched against the patient table, answered from hash tables
// of the normalised keys (names, birth date, number and its digits) instead of a scan of the list.
// The document and mail screens ask per listed item, so at practice scale a scan per question is too
// slow. Built once per load (the list only ever changes as a whole), on the worker that loads it.
// Every answer is the scan's: the first hit in the order of the list wins.
class PatientIndex {
public:
    PatientIndex();
    explicit PatientIndex(QList<Patient> patients);

    const QList<Patient>& patients() const { return m_patients; }

    // The first stored patient whose id is exactly this one; null when there is none.
    const Patient* findById(const QString& id) const;
    // The stored patient the query most likely is: by number, then by digits of the number, then by name.
    std::optional<Patient> findMatch(const Patient& query) const;
    // Same normalised names and the same trimmed birth date.
    std::optional<Patient> findExactMatch(const QString& firstName, const QString& lastName,
                                          const QString& dob) const;
    // Every patient that agrees in exactly two of first name, last name and birth date.
    QList<Patient> findPartialMatches(const QString& firstName, const QString& lastName,
                                      const QString& dob) const;
    // True when the match of the candidate already holds every value the candidate supplies.
    bool isPatientUpToDate(const Patient& candidate) const;

    struct Pair {
        int a = 0;
        int b = 0;
        friend bool operator==(const Pair&, const Pair&) = default;
    };
    struct Triple {
        int a = 0;
        int b = 0;
        int c = 0;
        friend bool operator==(const Triple&, const Triple&) = default;
    };

private:
    // Positions in the list chained per key, first position first: the candidates of one pair of keys.
    struct Chains {
        QHash<Pair, int> head;
        std::vector<int> next;
        void build(const std::vector<Pair>& keys);
        void collect(const Pair& key, std::vector<int>& out) const;
    };

    int nameId(const QString& normalized) const { return m_names.value(normalized, -1); }
    int dobId(const QString& trimmed) const { return m_dobs.value(trimmed, -1); }
    int firstMatchByName(const Patient& query) const;

    QList<Patient> m_patients;
    // Every normalised name and every trimmed birth date gets a number; the tables below use them.
    QHash<QString, int> m_names;
    QHash<QString, int> m_dobs;
    int m_emptyName = 0; // the normalised empty name
    int m_noDob = 0;     // "-": a birth date that says nothing (blank or "-")

    // Per position: normalised first and last name, trimmed birth date.
    std::vector<Triple> m_keys;

    // First position per id as stored, per trimmed number and per digits of the number.
    QHash<QString, int> m_byId;
    QHash<QString, int> m_byNumber;
    QHash<QString, int> m_byDigits;
    // The name rule of findMatch, over the patients that may be matched by name: first position per
    // (last, first or empty, birth date or "-"), and with first name or birth date left open.
    QHash<Triple, int> m_byLastFirstDob;
    QHash<Pair, int> m_byLastFirst;
    QHash<Pair, int> m_byLastDob;
    QHash<int, int> m_byLast;
    // First position per (first, last, trimmed birth date), over all patients.
    QHash<Triple, int> m_exact;
    // Every position per pair of agreeing keys, for "exactly two of three".
    Chains m_firstLast;
    Chains m_firstDob;
    Chains m_lastDob;
};

size_t qHash(const PatientIndex::Pair& key, size_t seed = 0) noexcept;
size_t qHash(const PatientIndex::Triple& key, size_t seed = 0) noexcept;

} // namespace vexo::core
