#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <optional>

#include "platform/coro.h"

class QSqlDatabase;

namespace vexo::platform {
class FileLayer;
class SqliteWorker;
} // namespace vexo::platform

namespace vexo::documents {

// The ICD-10 catalog the diagnoses review searches: an SQLite file with one table holding codes and
// texts, whose names are found at run time. The program's own small catalog is built from the CSV
// compiled into the program; a practice may name its own licensed full ICD-10-GM file instead, which
// is only ever read. Every statement quotes the names taken from the file and binds the search text.
class IcdCatalog {
public:
    struct Schema {
        QString table;
        QString codeColumn;
        QString textColumn;
    };
    struct Row {
        QString code;
        QString text;
    };
    static constexpr int kMaxRows = 50;
    static constexpr const char* kNoTableText =
        "Keine Tabelle mit ICD-Codes und Texten in der Datenbank gefunden.";

    // installedFile: the program's catalog (installed through files when missing or without tables);
    // practiceFile: the practice's own file, used instead when not blank.
    IcdCatalog(std::shared_ptr<const platform::FileLayer> files, QString installedFile,
               QString practiceFile = {});
    ~IcdCatalog();

    // Installs when needed, opens the file and finds the table; throws platform::StorageError with the
    // German text.
    QCoro::Task<> open();
    // At most 50 rows whose code or text contains the trimmed text (the first 50 when it is empty).
    QCoro::Task<QList<Row>> search(QString text);
    QCoro::Task<> close();

    // The first table (sqlite_sequence and android_metadata skipped) with a code column (name contains
    // "code" or is "icd") and a text column (contains "text", "diagnose" or "desc"); the last match of a
    // table counts.
    static std::optional<Schema> findSchema(QSqlDatabase& db);
    // "name" with inner quotes doubled.
    static QString quoted(const QString& identifier);
    // Writes the catalog compiled into the program as an SQLite file, replacing the file as a whole or
    // not at all; throws platform::StorageError with the German text.
    static void installBuiltIn(const platform::FileLayer& files, const QString& file);

private:
    std::shared_ptr<const platform::FileLayer> m_files;
    QString m_installedFile;
    QString m_practiceFile;
    std::unique_ptr<platform::SqliteWorker> m_worker;
    std::optional<Schema> m_schema;
};

} // namespace vexo::documents
