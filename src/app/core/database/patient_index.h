#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QHash>
#include <QList>
#include <QString>

#include "core/database/patient.h"
#include "core/database/patient_match.h"

namespace vexo::core {

// The rules by which incoming items are matched against the patient table, answered from hash tables
// of the normalised keys (names, birth date, number and its digits) instead of a scan of the list.
// The document and mail screens ask per listed item, so at practice scale a scan per question is too
// slow. Built once per load (the list only ever changes as a whole), on the worker that loads it.
// Every answer is the scan's: the first hit in the order of the list wins.
// The tables hold positions only, never a copy of a text: at a million patients every byte per
// patient is a megabyte.
class PatientIndex {
public:
    PatientIndex();
    explicit PatientIndex(QList<Patient> patients);

    const QList<Patient>& patients() const { return m_patients; }

    // The first stored patient whose id is exactly this one; null when there is none.
    const Patient* findById(const QString& id) const;
    // The stored patient the query most likely is: by number, then by digits of the number, then by name.
    std::optional<Patient> findMatch(const Patient& query) const;
    // Same normalised names and the same birth date (as a date when both sides are one).
    std::optional<Patient> findExactMatch(const QString& firstName, const QString& lastName,
                                          const QString& dob) const;
    // Every patient that agrees in exactly two of first name, last name and birth date (as a date when
    // both sides are one).
    QList<Patient> findPartialMatches(const QString& firstName, const QString& lastName,
                                      const QString& dob) const;
    // True when the match of the candidate already holds every value the candidate supplies.
    bool isPatientUpToDate(const Patient& candidate) const;

    struct Triple {
        int a = 0;
        int b = 0;
        int c = 0;
        friend bool operator==(const Triple&, const Triple&) = default;
    };

private:
    // Open addressing over positions: a slot holds the first position of its key, and the key is read
    // from that position, so a table costs a few bytes per key whatever the key is.
    class FirstPositions {
    public:
        // The first position already held for the key of `position`, or `position` itself when new.
        template <typename HashOf, typename Same> int insert(int position, HashOf hashOf, Same same);
        // The held position that `matches` accepts, probing from `hash`; -1 when there is none.
        template <typename Matches> int find(size_t hash, Matches matches) const;
        // Room for this many keys without growing.
        void reserve(size_t keys);

    private:
        template <typename HashOf> void grow(HashOf hashOf);
        std::vector<int> m_slots; // -1: empty
        size_t m_used = 0;
    };
    // Every position per key, in list order: the first one in a table, each one's next beside it.
    struct Chains {
        FirstPositions head;
        std::vector<int> next;
    };
    // What each table is keyed by; the key of a position is read from m_keys.
    enum class Kind { LastFirstDob, LastFirst, LastDobOrNone, Last, Exact, FirstLast, FirstDob, LastDob };

    int nameId(const QString& normalized) const { return m_names.value(normalized, -1); }
    int dobId(const QString& trimmed) const { return m_dobs.value(trimmed, -1); }
    int dateId(const QString& trimmed) const {
        return m_dates.value(patient_match::comparableDob(trimmed), -1);
    }
    Triple keyIn(Kind kind, int position) const;
    // The first position with the key of this one (itself when it is the first).
    int add(FirstPositions& table, Kind kind, int position);
    // The first position with this key; INT_MAX when there is none.
    int lookup(const FirstPositions& table, Kind kind, const Triple& key) const;
    void buildChains(Chains& chains, Kind kind);
    void collect(const Chains& chains, Kind kind, const Triple& key, std::vector<int>& out) const;
    int firstMatchByName(const Patient& query) const;
    int findByNumber(const QString& number) const;
    int findByDigits(const QString& digits) const;

    QList<Patient> m_patients;
    // Every normalised name and every trimmed birth date gets a number; the tables below use them.
    QHash<QString, int> m_names;
    QHash<QString, int> m_dobs;
    // The same for the birth dates' comparison form (patient_match::comparableDob): findMatch compares
    // birth dates as texts, findExactMatch and findPartialMatches as dates.
    QHash<QString, int> m_dates;
    int m_emptyName = 0; // the normalised empty name
    int m_noDob = 0;     // "-": a birth date that says nothing (blank or "-")
    int m_blankDob = 0;  // the empty birth date

    // Per position: normalised first and last name, trimmed birth date; and the birth date's
    // comparison form.
    std::vector<Triple> m_keys;
    std::vector<int> m_dateKeys;

    // First position per id as stored; per trimmed number and per digits of the number only where
    // those differ from the id itself (rare), the others being found through the id.
    FirstPositions m_byId;
    FirstPositions m_byNumber;
    FirstPositions m_byDigits;
    // The name rule of findMatch, over the patients that may be matched by name: first position per
    // (last, first or empty, birth date or "-"), and with first name or birth date left open.
    FirstPositions m_byLastFirstDob;
    FirstPositions m_byLastFirst;
    FirstPositions m_byLastDob;
    FirstPositions m_byLast;
    // First position per (first, last, birth date's comparison form), over all patients.
    FirstPositions m_exact;
    // Every position per pair of agreeing keys, for "exactly two of three".
    Chains m_firstLast;
    Chains m_firstDob;
    Chains m_lastDob;
};

} // namespace vexo::core
