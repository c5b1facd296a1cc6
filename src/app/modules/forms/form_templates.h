#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace vexo::forms {

// The PDF templates of the templates folder, in the order the folder lists them: key (the file name
// without extension) and title (the key with "_" and "-" as blanks).
class FormTemplates {
public:
    struct Entry {
        QString key;
        QString title;
        bool operator==(const Entry&) const = default;
    };

    // Adds a template file by its name; a key already there is not added twice.
    void addFile(const QString& fileName);

    bool isEmpty() const { return m_entries.isEmpty(); }
    qsizetype size() const { return m_entries.size(); }
    bool contains(const QString& key) const;
    QString title(const QString& key) const;
    QStringList keys() const;
    const QList<Entry>& entries() const { return m_entries; }
    QList<Entry>::const_iterator begin() const { return m_entries.cbegin(); }
    QList<Entry>::const_iterator end() const { return m_entries.cend(); }

    bool operator==(const FormTemplates&) const = default;

private:
    QList<Entry> m_entries;
};

} // namespace vexo::forms
