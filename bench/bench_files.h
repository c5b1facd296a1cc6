#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Writes a fixture file of a benchmark's folder (replacing one that is there).
inline void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
}
