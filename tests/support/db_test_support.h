/*
 * Gives tests direct access to SQLite files, file times and Qt's message stream. RawDb registers a
 * uniquely named connection in its constructor, and each later call looks it up by that name until
 * the destructor unregisters it. DebugCapture swaps in its own message handler and puts the
 * earlier one back when destroyed.
 */
#pragma once

#include <utime.h>

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUuid>

#include <gtest/gtest.h>

namespace vexo::test {

// Sets a file's modification time to the given seconds since the epoch (another workstation's write).
inline void setModificationTime(const QString& path, qint64 secs) {
    struct utimbuf times;
    times.actime = time_t(secs);
    times.modtime = time_t(secs);
    // A failed assertion returns from this helper only; the calling test runs on.
    ASSERT_EQ(utime(QFile::encodeName(path).constData(), &times), 0);
}

// Plain SQL on a file from the test, as another program (or an older version) would write it.
class RawDb {
public:
    explicit RawDb(const QString& path)
        : m_name(QUuid::createUuid().toString()) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        EXPECT_TRUE(db.open());
    }
    ~RawDb() {
        {
            // The handle must go out of scope before removeDatabase, since Qt warns about a
            // connection still in use; false avoids reopening it.
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    void exec(const QString& sql, const QVariantList& values = {}) {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        ASSERT_TRUE(q.prepare(sql)) << q.lastError().text().toStdString();
        // Values bind by position, so the first one fills the first "?" in the statement.
        for (const QVariant& v : values)
            q.addBindValue(v);
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString() << " in " << sql.toStdString();
    }
    QVariant scalar(const QString& sql) {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        EXPECT_TRUE(q.exec(sql)) << q.lastError().text().toStdString();
        // No row gives an invalid QVariant, as does a failed query.
        return q.next() ? q.value(0) : QVariant();
    }
    QStringList column(const QString& sql) {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        EXPECT_TRUE(q.exec(sql)) << q.lastError().text().toStdString();
        QStringList out;
        while (q.next())
            out << q.value(0).toString();
        return out;
    }

private:
    QString m_name;
};

// Collects the debug output while alive.
class DebugCapture {
public:
    DebugCapture() {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&DebugCapture::handler);
    }
    ~DebugCapture() { qInstallMessageHandler(m_previous); }
    const QStringList& lines() const { return s_lines; }
    bool contains(const QString& text) const {
        for (const QString& l : s_lines)
            if (l.contains(text))
                return true;
        return false;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& msg) { s_lines << msg; }
    // Static because Qt takes a plain function pointer without an object; a new capture therefore
    // clears the lines of an earlier one.
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace vexo::test
