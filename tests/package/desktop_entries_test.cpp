#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/ci_skip.h"
#include "support/test_helpers.h"

namespace {

QMap<QString, QString> entry(const QString& path) {
    QMap<QString, QString> keys;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << path.toStdString();
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0 && !line.startsWith(u'#'))
            keys.insert(line.left(eq), line.mid(eq + 1));
    }
    return keys;
}

// The program an Exec value starts, read as a desktop reads it: the value's escapes first, then the
// key's own double quotes.
QString programOf(const QString& exec) {
    QString value = exec;
    value.replace(QLatin1String("\\\\"), QLatin1String("\\"));
    if (!value.startsWith(u'"'))
        return value.section(u' ', 0, 0);
    QString program;
    for (qsizetype i = 1; i < value.size() && value[i] != u'"'; ++i) {
        if (value[i] == u'\\' && i + 1 < value.size())
            ++i;
        program += value[i];
    }
    return program;
}

struct Installed {
    QString root;   // where the files landed (DESTDIR + prefix)
    QString prefix; // what the entries name
};

// A real `cmake --install` of this build, as the README's road and the package's staging run it.
Installed install(const QTemporaryDir& dir, const QString& prefix, bool stagedAsPackage) {
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (stagedAsPackage)
        env.insert(QStringLiteral("DESTDIR"), dir.path() + QStringLiteral("/stage"));
    run.setProcessEnvironment(env);
    run.start(
        QStringLiteral(VEXO_CMAKE_COMMAND),
        {QStringLiteral("--install"), QStringLiteral(VEXO_BUILD_DIR), QStringLiteral("--prefix"), prefix});
    EXPECT_TRUE(run.waitForFinished(120000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    return {stagedAsPackage ? dir.path() + QStringLiteral("/stage") + prefix : prefix, prefix};
}

// A desktop whose PATH lacks the prefix's bin folder (~/.local/bin before the next login) still finds the
// program: both entries name the installed launcher by its full path, quoted where the path needs it; the
// package keeps /usr/bin.
TEST(DesktopEntriesTest, InstalledEntriesNameTheInstalledLauncher) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    // Without it the entries go unvalidated: fine on a developer's machine, not in CI.
    EXPECT_FALSE(validator.isEmpty() && vexo::test::inCi())
        << "desktop-file-validate missing (scripts/setup-deps installs desktop-file-utils)";
    struct Case {
        QString label;
        QString prefix;
        bool package;
        QString menuExec;
    };
    const QString home = dir.path() + QStringLiteral("/Praxis Empfang/.local");
    const QList<Case> cases = {
        {"home with a space", home, false, '"' + home + QStringLiteral("/bin/vexooffice\" --focus")},
        {"package under /usr", QStringLiteral("/usr"), true, QStringLiteral("/usr/bin/vexooffice --focus")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        const Installed installed = install(dir, c.prefix, c.package);
        const QString folder = installed.root + QStringLiteral("/share/applications/");
        const auto menu = entry(folder + QStringLiteral("vexooffice.desktop"));
        EXPECT_EQ(menu.value("Exec"), c.menuExec);
        EXPECT_EQ(menu.value("Icon"), "vexooffice");
        EXPECT_FALSE(menu.contains("MimeType"));
        const auto links = entry(folder + QStringLiteral("vexooffice-url-handler.desktop"));
        EXPECT_EQ(programOf(links.value("Exec")), c.prefix + QStringLiteral("/bin/vexooffice"));
        EXPECT_TRUE(links.value("Exec").endsWith(QLatin1String(" %u")));
        EXPECT_EQ(links.value("NoDisplay"), "true");
        EXPECT_EQ(links.value("MimeType"), "x-scheme-handler/vexooffice;");

        // The launcher the entries name is there and runnable once the files are in place.
        const QFileInfo launcher(installed.root + QStringLiteral("/bin/vexooffice"));
        EXPECT_TRUE(launcher.isFile() && launcher.isExecutable()) << launcher.filePath().toStdString();
        EXPECT_TRUE(QFileInfo::exists(installed.root +
                                      QStringLiteral("/share/icons/hicolor/scalable/apps/vexooffice.svg")));

        if (validator.isEmpty())
            continue; // desktop-file-utils is not installed
        for (const char* name : {"vexooffice.desktop", "vexooffice-url-handler.desktop"}) {
            QProcess run;
            run.start(validator, {folder + QLatin1String(name)});
            ASSERT_TRUE(run.waitForFinished(10000));
            const QString out = QString::fromUtf8(run.readAllStandardOutput() + run.readAllStandardError());
            EXPECT_EQ(run.exitCode(), 0) << out.toStdString();
            EXPECT_FALSE(out.contains(QLatin1String("error"))) << out.toStdString();
        }
    }
}

} // namespace
