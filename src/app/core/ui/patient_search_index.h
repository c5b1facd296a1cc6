#pragma once

#include <array>
#include <optional>
#include <vector>

#include <QList>
#include <QString>

#include "core/database/patient.h"

namespace vexo::core::ui::patients {

// The patient manager's search and order over the whole table, answered from keys prepared once per
// load: at practice scale (100k patients) normalising every name on every keystroke or comparing
// lower-cased copies in every sort step blocks the window for seconds. Positions refer to the list
// the index was built from; the list is shared, not copied.
class PatientSearchIndex {
public:
    enum class Order { NameAscending, NameDescending, IdAscending, IdDescending };

    PatientSearchIndex() = default;
    explicit PatientSearchIndex(QList<Patient> patients);

    const QList<Patient>& patients() const { return m_patients; }

    // Every position in this order; equal keys keep the order of the list. Built on first use and kept.
    const std::vector<int>& ordered(Order order);
    // The candidates (positions, in their order) that the query finds: its letters anywhere in a name,
    // umlauts and ß folded; or anywhere in the number, birth date (stored or as shown), phone or e-mail,
    // ignoring case. An empty query finds every candidate.
    std::vector<int> matching(const std::vector<int>& candidates, const QString& query);

    // Builds the search keys of up to `count` more patients; true once every patient has them. The
    // first search builds what is left, so slices built while the window is idle spare that keystroke.
    bool prepareKeys(qsizetype count);

    // The same rule for one patient, straight from its values.
    static bool matches(const Patient& patient, const QString& query);
    // A patient number's digits as a number; 0 when it has none or too many.
    static qint64 idNumber(const QString& id);

private:
    QList<Patient> m_patients;
    std::array<std::optional<std::vector<int>>, 4> m_orders;
    // Per position, the folded names, and number, birth dates, phone and e-mail in lower case, each run
    // of fields joined by a separator, so one substring search per row answers a query that does not
    // hold the separator itself.
    std::vector<QString> m_nameKeys;
    std::vector<QString> m_otherKeys;
};

} // namespace vexo::core::ui::patients
