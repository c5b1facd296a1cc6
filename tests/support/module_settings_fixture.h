#pragma once

#include <QDir>
#include <QFile>

#include "support/test_helpers.h"

namespace vexo::test {

// The modules' own settings files in the program folders of a test, with a secret store for the
// mail passwords.
class ModuleSettingsTest : public LoggedTest {
protected:
    void write(const QString& name, const QByteArray& content) {
        QDir().mkpath(m_paths.paths().appSupport);
        QFile f(m_paths.paths().appSupportFile(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QByteArray read(const QString& name) {
        QFile f(m_paths.paths().appSupportFile(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        return f.readAll();
    }
    QString docs(const QString& rel) { return QDir(m_paths.paths().documents).filePath(rel); }
    MemorySecretStore m_secrets;
};

// The modules' objects of the folder-structure document: what they export and how an import with
// some values empty (or not text) changes their saved folders.
using ModuleFolderSyncTest = ModuleSettingsTest;

} // namespace vexo::test
