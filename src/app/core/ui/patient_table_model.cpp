/*
 * Presents a searched and sorted patient list to a Qt view, each row being a position in m_shown
 * that points into the list of m_index. A new query or order recomputes m_shown, and each change
 * reaches the view as a model reset. Search keys are built in slices by a timer, so a large table
 * does not block the window. A table that arrives during a search waits in m_incoming until its
 * keys are complete and then replaces m_index.
 */
#include "core/ui/patients/patient_table_model.h"

#include <QFont>
#include <QGuiApplication>
#include <QPalette>

namespace vexo::core::ui::patients {

namespace {

// Search keys built per turn of the event loop: a few milliseconds, so typing stays smooth meanwhile.
constexpr qsizetype kKeySlice = 2000;

} // namespace

PatientTableModel::PatientTableModel(QObject* parent)
    : QAbstractTableModel(parent) {
    // An interval of 0 fires once per pass of the event loop, so input is handled between two
    // slices.
    m_keyBuilder.setInterval(0);
    connect(&m_keyBuilder, &QTimer::timeout, this, [this]() {
        // The waiting table goes first, as it will replace the one shown. Its keys are complete
        // when it is swapped in, so the check further down succeeds in the same call and the timer
        // stops.
        if (m_incoming) {
            if (!m_incoming->prepareKeys(kKeySlice))
                return;
            // List and positions change within one reset, because old positions mean nothing in
            // the new list.
            beginResetModel();
            m_index = std::move(*m_incoming);
            m_incoming.reset();
            // A filter still waiting is settled by the swap, which already uses the latest query
            // and order.
            m_filterPending = false;
            m_shown = m_index.matching(m_index.ordered(m_order), m_query);
            endResetModel();
        }
        if (!m_index.prepareKeys(kKeySlice))
            return;
        m_keyBuilder.stop();
        if (m_filterPending)
            showMatches(false);
    });
}

// Without a search the new table appears at once and its keys follow in the background. A second
// call during a search replaces the waiting table, and the key building starts over.
void PatientTableModel::setPatients(QList<Patient> patients) {
    if (!m_query.isEmpty()) {
        // Searching the new table needs all its keys, which take longer than a turn of the event loop
        // at practice size: the matches shown stay until the new ones are ready.
        m_incoming = PatientSearchIndex(std::move(patients));
        m_keyBuilder.start();
        return;
    }
    // Drops a table still waiting from an earlier search, which would otherwise replace this newer
    // one.
    m_incoming.reset();
    beginResetModel();
    m_index = PatientSearchIndex(std::move(patients));
    m_filterPending = false;
    // The query is empty here, so this returns the order as it is and needs no keys.
    m_shown = m_index.matching(m_index.ordered(m_order), m_query);
    endResetModel();
    m_keyBuilder.start();
}

void PatientTableModel::setQuery(const QString& query) {
    if (query == m_query)
        return;
    // Every row the longer text finds, the shorter one found as well.
    const bool narrows = !m_query.isEmpty() && query.contains(m_query);
    m_query = query;
    showMatches(narrows);
}

void PatientTableModel::setOrder(PatientSearchIndex::Order order) {
    if (order == m_order)
        return;
    m_order = order;
    showMatches(false);
}

// Builds one slice itself, so a table of up to 2000 patients is searched at once and needs no
// waiting.
void PatientTableModel::showMatches(bool narrows) {
    if (!m_query.isEmpty() && !m_index.prepareKeys(kKeySlice)) {
        // Typed while the keys of a table just loaded are still being built: the rows follow once they
        // are, rather than the window stopping until then.
        m_filterPending = true;
        return;
    }
    // While a filter is pending, m_shown may still have an earlier order: if the order changes
    // during the wait and the query then grows, narrowing m_shown would keep the old sequence.
    const bool fromShown = narrows && !m_filterPending;
    m_filterPending = false;
    refill(m_index.matching(fromShown ? m_shown : m_index.ordered(m_order), m_query));
}

void PatientTableModel::refill(std::vector<int> shown) {
    beginResetModel();
    m_shown = std::move(shown);
    endResetModel();
}

// The pointer leads into the list of m_index and must not be kept across a change of the table. A
// row outside the range gives null.
const Patient* PatientTableModel::patientAt(int row) const {
    if (row < 0 || size_t(row) >= m_shown.size())
        return nullptr;
    return &m_index.patients()[m_shown[size_t(row)]];
}

QUrl PatientTableModel::phoneUrl(const QString& phone) {
    QString number;
    for (const QChar c : phone)
        if ((c >= u'0' && c <= u'9') || c == u'+')
            number.append(c);
    return QUrl(QStringLiteral("tel:") + number);
}

QUrl PatientTableModel::mailUrl(const QString& email) {
    // Only the address, encoded: "?" and "&" from the data can never become a subject or body.
    return QUrl::fromEncoded(QByteArrayLiteral("mailto:") + QUrl::toPercentEncoding(email.trimmed(), "@"),
                             QUrl::StrictMode);
}

// Both linkAt() and data() ask here, so exactly the cells drawn as links have an address.
bool PatientTableModel::isLink(const Patient& patient, int column) {
    return (column == PhoneColumn && !patient.phone.isEmpty()) ||
           (column == EmailColumn && !patient.email.isEmpty());
}

// Gives an empty QUrl for an invalid index, a column without links or an empty value.
QUrl PatientTableModel::linkAt(const QModelIndex& index) const {
    const Patient* p = index.isValid() ? patientAt(index.row()) : nullptr;
    if (!p || !isLink(*p, index.column()))
        return {};
    return index.column() == PhoneColumn ? phoneUrl(p->phone) : mailUrl(p->email);
}

// The table is flat: a valid parent is a cell, and cells have no children.
int PatientTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_shown.size());
}

int PatientTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant PatientTableModel::data(const QModelIndex& index, int role) const {
    const Patient* p = index.isValid() ? patientAt(index.row()) : nullptr;
    if (!p)
        return {};
    const int column = index.column();
    const bool link = isLink(*p, column);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        switch (column) {
        case IdColumn:
            return p->id;
        case LastNameColumn:
            return p->lastName;
        case FirstNameColumn:
            return p->firstName;
        case DobColumn:
            return Patient::formatDob(p->dob);
        case PhoneColumn:
            return p->phone.isEmpty() ? QStringLiteral("-") : p->phone;
        case EmailColumn:
            return p->email.isEmpty() ? QStringLiteral("-") : p->email;
        default:
            // The action column shows no text of its own, but a screen reader gets the names of
            // its two actions.
            return role == Qt::AccessibleTextRole ? QStringLiteral("Bearbeiten, Löschen") : QVariant();
        }
    case Qt::FontRole:
        if (column == LastNameColumn || link) {
            QFont font;
            font.setBold(column == LastNameColumn);
            font.setUnderline(link);
            return font;
        }
        return {};
    case Qt::ForegroundRole:
        if (link)
            return QGuiApplication::palette().link();
        return {};
    default:
        return {};
    }
}

// The titles follow the column order. Vertical headers and other roles are left to the base class.
QVariant PatientTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static const QStringList titles{QStringLiteral("ID"),      QStringLiteral("Nachname"),
                                    QStringLiteral("Vorname"), QStringLiteral("Geb."),
                                    QStringLiteral("Telefon"), QStringLiteral("E-Mail"),
                                    QStringLiteral("Aktionen")};
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < titles.size())
        return titles[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

} // namespace vexo::core::ui::patients
