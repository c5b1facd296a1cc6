#pragma once

#include <QString>
#include <QStringList>

namespace vexo::core::files {

// What a bulk file action (move, delete, archive) could not do: the files, and why in the program's words,
// so the message names both and a full or read-only share is not hidden behind a file name.
struct FileFailures {
    QStringList names;
    QStringList reasons; // each once, in the order met

    void add(const QString& name, const QString& reason = QString());
    void merge(const FileFailures& other);
    bool isEmpty() const { return names.isEmpty(); }
    // "Fehler bei: a, b" and each reason on a line of its own.
    QString text() const;
};

} // namespace vexo::core::files
