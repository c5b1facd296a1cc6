/*
 * Deletes a transcript's rows from the pipeline's SQLite file over a connection that is opened for
 * this one call and dropped again before an error is thrown.
 */
#include "modules/phone/pipeline_table.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include "platform/app_error.h"
#include "platform/file_layer.h"

namespace vexo::phone {

bool PipelineTable::removeRows(const platform::FileLayer& files, const QString& dbPath,
                               const QString& transcriptId, const QString& audioBaseName) {
    if (dbPath.isEmpty() || !files.stat(dbPath).isFile)
        return false;
    // Qt keeps connections by name for the whole process, so a fresh UUID prevents a clash with
    // another call.
    const QString connection =
        QStringLiteral("pipeline-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString error;
    {
        // The database and query objects must be destroyed before removeDatabase, hence the inner
        // block; the error text is declared outside it to outlive them.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(dbPath);
        if (!db.open()) {
            error = db.lastError().text();
        } else {
            QSqlQuery query(db);
            if (!query.prepare(QStringLiteral("DELETE FROM verarbeitete_dateien WHERE dateiname = ? OR "
                                              "dateiname = ?"))) {
                error = query.lastError().text();
            } else {
                query.addBindValue(transcriptId);
                query.addBindValue(audioBaseName);
                if (!query.exec())
                    error = query.lastError().text();
            }
            query.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    if (!error.isEmpty())
        throw platform::StorageError(error);
    return true;
}

} // namespace vexo::phone
