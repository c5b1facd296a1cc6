/*
 * Keeps the templates in a plain list that is searched from front to back; addFile turns file
 * names into entries and keeps the keys unique.
 */
#include "modules/forms/form_templates.h"

#include <QFileInfo>

#include <algorithm>

namespace vexo::forms {

void FormTemplates::addFile(const QString& fileName) {
    // Cuts off only the last extension: "a_b.v2.pdf" gives the key "a_b.v2" and the title "a
    // b.v2".
    const QString key = QFileInfo(fileName).completeBaseName();
    if (contains(key))
        return;
    QString title = key;
    title.replace(QLatin1Char('_'), QLatin1Char(' ')).replace(QLatin1Char('-'), QLatin1Char(' '));
    m_entries.append({key, title});
}

bool FormTemplates::contains(const QString& key) const {
    return std::any_of(m_entries.cbegin(), m_entries.cend(), [&key](const Entry& e) { return e.key == key; });
}

// An unknown key gives an empty string.
QString FormTemplates::title(const QString& key) const {
    for (const Entry& entry : m_entries)
        if (entry.key == key)
            return entry.title;
    return {};
}

QStringList FormTemplates::keys() const {
    QStringList keys;
    for (const Entry& entry : m_entries)
        keys << entry.key;
    return keys;
}

} // namespace vexo::forms
