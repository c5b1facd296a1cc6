#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

#include "core/files/document_move.h"
#include "platform/app_error.h"
#include "platform/file_layer.h"
#include "platform/write_refusal.h"
#include "support/ci_skip.h"
#include "support/recording_file_layer.h"
#include "support/small_disk.h"
#include "support/test_helpers.h"

namespace vexo::core::files {
namespace {

// The program's end in the middle of a move.
struct Killed {};

// The real file layer that ends the program (throws Killed) or fails at one changing call: calls
// before it happen, that one does not (a copy leaves half a file behind).
class InterruptingFileLayer : public platform::FileLayer {
public:
    enum class Mode { Kill, Fail };
    InterruptingFileLayer(int at, Mode mode)
        : m_at(at)
        , m_mode(mode) {}

    int changes() const { return m_count; }

    bool copy(const QString& from, const QString& to, QString* error) const override {
        if (interrupt()) {
            QFile source(from);
            QFile target(to);
            if (source.open(QIODevice::ReadOnly) && target.open(QIODevice::WriteOnly))
                target.write(source.read(source.size() / 2));
            return stop();
        }
        return FileLayer::copy(from, to, error);
    }
    CreateResult createNew(const QString& path, const QByteArray& bytes, QString* error) const override {
        if (interrupt())
            return stop() ? CreateResult::Created : CreateResult::Failed;
        return FileLayer::createNew(path, bytes, error);
    }
    bool rename(const QString& from, const QString& to, QString* error) const override {
        return interrupt() ? stop() : FileLayer::rename(from, to, error);
    }
    bool remove(const QString& path, QString* error) const override {
        return interrupt() ? stop() : FileLayer::remove(path, error);
    }

private:
    bool interrupt() const { return m_count++ == m_at; }
    bool stop() const {
        if (m_mode == Mode::Kill)
            throw Killed();
        return false;
    }

    int m_at;
    Mode m_mode;
    mutable int m_count = 0;
};

struct Road {
    const char* name;
    bool sameFolder;
    DocumentMove::Sidecars sidecars;
};

class DocumentMoveTest : public ::testing::Test {
protected:
    QString source() const { return m_dir.filePath("arzt"); }
    QString target(const Road& road) const { return road.sameFolder ? source() : m_dir.filePath("personal"); }
    void put(const QString& folder, const QString& name, const QByteArray& bytes) const {
        QFile file(QDir(folder).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray bytes(const QString& folder, const QString& name) const {
        QFile file(QDir(folder).filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    QStringList entries(const QString& folder) const {
        return QDir(folder).entryList(QDir::Files, QDir::Name);
    }
    // The folders the moves of these tests go between.
    QStringList moveFolders() const { return {source(), m_dir.filePath("personal")}; }
    // Settles what the source folder holds; true when every intent was followed to its end.
    bool recovered(const platform::FileLayer& files, QStringList more = {}) const {
        const DocumentMove::Recovery recovery = DocumentMove::recover(files, source(), moveFolders() + more);
        return recovery.unsettled.isEmpty() && recovery.setAside.isEmpty();
    }
    void prepare() {
        for (const char* folder : {"arzt", "personal"}) {
            QDir(m_dir.filePath(folder)).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(m_dir.filePath(folder)));
        }
        put(source(), "Brief.pdf", QByteArray(4096, 'p'));
        put(source(), "Brief.pdf.meta", R"({"patientId":"4711"})");
        put(source(), "Brief.pdf.json", R"({"sender":"a@b.de"})");
        put(source(), "Brief.json", R"({"diagnoses":[]})");
        put(source(), "Anderer.pdf", "x");
    }
    // Each document lies once, in one folder, with exactly its sidecars, unchanged; nothing else is left.
    void expectWhole(const Road& road) const {
        const bool moved = !QFile::exists(QDir(source()).filePath("Brief.pdf"));
        const QString home = moved ? target(road) : source();
        const QString name = moved ? "Neu.pdf" : "Brief.pdf";
        const QString base = moved ? "Neu" : "Brief";
        EXPECT_EQ(bytes(home, name), QByteArray(4096, 'p'));
        QStringList expected{name, "Anderer.pdf"};
        if (!moved || road.sidecars == DocumentMove::Sidecars::Move) {
            EXPECT_EQ(bytes(home, name + ".meta"), R"({"patientId":"4711"})");
            EXPECT_EQ(bytes(home, name + ".json"), R"({"sender":"a@b.de"})");
            EXPECT_EQ(bytes(home, base + ".json"), R"({"diagnoses":[]})");
            expected << name + ".meta" << name + ".json" << base + ".json";
        }
        QStringList all = entries(source());
        if (!road.sameFolder)
            all += entries(target(road));
        all.sort();
        expected.sort();
        EXPECT_EQ(all, expected);
    }

    QTemporaryDir m_dir;
};

const Road kRoads[] = {
    {"inbox to inbox", false, DocumentMove::Sidecars::Move},
    {"rename", true, DocumentMove::Sidecars::Move},
    {"hand on without sidecars", false, DocumentMove::Sidecars::Drop},
};

TEST_F(DocumentMoveTest, EveryInterruptionIsSettledWithTheSidecarsOnce) {
    for (const Road& road : kRoads) {
        prepare();
        const InterruptingFileLayer counting(-1, InterruptingFileLayer::Mode::Kill);
        DocumentMove::move(counting, source(), "Brief.pdf", target(road), "Neu.pdf", road.sidecars);
        expectWhole(road);
        EXPECT_TRUE(QFile::exists(QDir(target(road)).filePath("Neu.pdf"))) << road.name;
        const int steps = counting.changes();
        ASSERT_GE(steps, 4) << road.name;
        for (const auto mode : {InterruptingFileLayer::Mode::Kill, InterruptingFileLayer::Mode::Fail}) {
            for (int at = 0; at < steps; ++at) {
                SCOPED_TRACE(testing::Message()
                             << road.name
                             << (mode == InterruptingFileLayer::Mode::Kill ? ", killed at change "
                                                                           : ", failing at change ")
                             << at);
                prepare();
                const InterruptingFileLayer interrupting(at, mode);
                bool killed = false;
                try {
                    DocumentMove::move(interrupting, source(), "Brief.pdf", target(road), "Neu.pdf",
                                       road.sidecars);
                } catch (const Killed&) {
                    killed = true;
                } catch (const platform::StorageError&) {
                    // A failed step is reported; one that changed nothing (clearing an absent stale
                    // copy) may let the move finish.
                }
                EXPECT_EQ(killed, mode == InterruptingFileLayer::Mode::Kill);
                // The next start (or listing) settles what was left.
                const platform::FileLayer files;
                EXPECT_TRUE(recovered(files));
                expectWhole(road);
                EXPECT_TRUE(recovered(files));
                expectWhole(road);
            }
        }
    }
}

// Every file a move takes to another folder (the document and its sidecars) is on the disk there, data
// and folder entry, before its source is removed: a power cut in between leaves two copies, never none.
TEST_F(DocumentMoveTest, EveryCopyIsSyncedBeforeItsSourceGoes) {
    const Road road = kRoads[0];
    prepare();
    const test::RecordingFileLayer recording;
    DocumentMove::move(recording, source(), "Brief.pdf", target(road), "Neu.pdf", road.sidecars);
    expectWhole(road);
    const QStringList lines = recording.lines();
    SCOPED_TRACE(lines.join('\n').toStdString());
    int copies = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].startsWith("copy "))
            continue;
        ++copies;
        const QStringList ends = lines[i].mid(5).split(" -> ");
        ASSERT_EQ(ends.size(), 2) << lines[i].toStdString();
        const qsizetype removal = lines.indexOf("remove " + ends[0], i);
        ASSERT_GT(removal, i) << "the source of " << lines[i].toStdString() << " stays";
        const QStringList between = lines.mid(i + 1, removal - i - 1);
        const QString folder = QFileInfo(ends[1]).absolutePath();
        EXPECT_TRUE(between.contains("fsync " + ends[1])) << "copy not synced: " << lines[i].toStdString();
        EXPECT_TRUE(between.contains("syncFolder " + folder) && between.contains("fsync " + folder))
            << "folder entry not synced: " << lines[i].toStdString();
    }
    EXPECT_EQ(copies, 4) << "the document and its three sidecars";
}

TEST_F(DocumentMoveTest, AnIntentLeftFromBeforeIsSettledByTheNextMove) {
    const Road road = kRoads[0];
    prepare();
    try {
        DocumentMove::move(InterruptingFileLayer(2, InterruptingFileLayer::Mode::Kill), source(), "Brief.pdf",
                           target(road), "Neu.pdf", road.sidecars);
    } catch (const Killed&) {
    }
    ASSERT_TRUE(QFile::exists(QDir(source()).filePath(DocumentMove::intentName("Brief.pdf"))));
    const platform::FileLayer files;
    DocumentMove::move(files, source(), "Brief.pdf", target(road), "Neu.pdf", road.sidecars);
    expectWhole(road);
    EXPECT_TRUE(QFile::exists(QDir(target(road)).filePath("Neu.pdf")));
}

TEST_F(DocumentMoveTest, AnIntentThatNamesNothingIsDropped) {
    prepare();
    put(source(), DocumentMove::intentName("Brief.pdf"), "{\"from\":");
    const platform::FileLayer files;
    EXPECT_TRUE(recovered(files));
    expectWhole(kRoads[0]);
}

// A move onto a share that ran full says so in the program's words and leaves the document whole where
// it was.
TEST_F(DocumentMoveTest, AMoveOntoAFullDiskSaysSoAndKeepsTheDocument) {
    test::SmallDisk disk;
    if (!disk.mount())
        VEXO_SKIP_OUTSIDE_CI("mounting a small file system is not allowed here");
    prepare();
    disk.fill();
    const platform::FileLayer files;
    try {
        DocumentMove::move(files, source(), "Brief.pdf", disk.folder(), "Neu.pdf",
                           DocumentMove::Sidecars::Move);
        ADD_FAILURE() << "the move went through";
    } catch (const platform::StorageError& e) {
        EXPECT_EQ(e.message(), "Die Datei Brief.pdf konnte nicht verschoben werden. " +
                                   platform::writeRefusalText(disk.folder(), ENOSPC));
    }
    EXPECT_TRUE(recovered(files, {disk.folder()}));
    expectWhole(kRoads[0]);
}

// An intent someone else left in the inbox, naming a move the program never makes.
struct Foreign {
    const char* name;
    const char* intent; // its file name in the inbox
    const char* from;
    const char* toFolder; // %1: the test's folder
    const char* to;
};

const Foreign kForeign[] = {
    {"a folder elsewhere", "a.pdf.moving", "a.pdf", "%1/elsewhere", "precious.txt"},
    {"the sidecars of a missing document, elsewhere", "ghost.pdf.moving", "ghost.pdf", "%1/elsewhere",
     "config.pdf"},
    {"dot-dot in the target folder", "a.pdf.moving", "a.pdf", "%1/personal/../elsewhere", "precious.txt"},
    {"a path as the new name", "a.pdf.moving", "a.pdf", "%1/personal", "../elsewhere/precious.txt"},
    {"a backslash path as the new name", "a.pdf.moving", "a.pdf", "%1/personal",
     "..\\elsewhere\\precious.txt"},
    {"dot-dot as the new name", "a.pdf.moving", "a.pdf", "%1/personal", ".."},
    {"a control character in the new name", "a.pdf.moving", "a.pdf", "%1/personal", "a\npdf"},
    {"a path as the document", "gone.pdf.moving", "../elsewhere/gone.pdf", "%1/personal", "gone.pdf"},
    {"a link in the inbox as the target folder", "a.pdf.moving", "a.pdf", "%1/arzt/link", "precious.txt"},
    {"the application-support folder", "Scan.pdf.moving", "Scan.pdf", "%1/support", "core.settings.pdf"},
    {"the shared folder", "a.pdf.moving", "a.pdf", "%1/shared", "vexooffice_users.db"},
    {"a document the intent does not lie beside", "b.pdf.moving", "a.pdf", "%1/personal", "a.pdf"},
};

class ForeignIntentTest : public DocumentMoveTest {
protected:
    void plant(const Foreign& foreign) {
        ASSERT_TRUE(m_dir.isValid());
        for (const char* folder : {"arzt", "personal", "elsewhere", "support", "shared"}) {
            QDir(m_dir.filePath(folder)).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(m_dir.filePath(folder)));
        }
        put(source(), "a.pdf", "document");
        put(source(), "ghost.json", R"({"sidecar":"ghost"})");
        put(source(), "Scan.json", R"({"custom_db_path":"/tmp/fremd"})");
        put(m_dir.filePath("personal"), "a.pdf", "another document");
        put(m_dir.filePath("elsewhere"), "precious.txt", "precious");
        put(m_dir.filePath("elsewhere"), "config.json", "config");
        put(m_dir.filePath("elsewhere"), "gone.pdf.meta", "meta elsewhere");
        put(m_dir.filePath("support"), "core.settings.json", "settings");
        put(m_dir.filePath("shared"), "vexooffice_users.db", "users");
        ASSERT_TRUE(QFile::link(m_dir.filePath("elsewhere"), QDir(source()).filePath("link")));
        const QJsonObject intent{{"from", foreign.from},
                                 {"toFolder", QString::fromUtf8(foreign.toFolder).arg(m_dir.path())},
                                 {"to", foreign.to},
                                 {"sidecars", "move"}};
        put(source(), foreign.intent, QJsonDocument(intent).toJson(QJsonDocument::Compact));
    }
    // Every file and folder under the test's folder, hidden ones too, with its content (a link with
    // where it points; links are not followed).
    QMap<QString, QString> snapshot() const {
        QMap<QString, QString> all;
        QDirIterator it(m_dir.path(),
                        QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            const QString key = QDir(m_dir.path()).relativeFilePath(info.filePath());
            if (info.isSymLink())
                all[key] = "-> " + info.symLinkTarget();
            else if (info.isDir())
                all[key] = "<folder>";
            else
                all[key] = QString::fromUtf8(bytes(info.path(), info.fileName()));
        }
        return all;
    }
};

// Whoever can write into an inbox (a share, a scanner) can leave an intent there: one that names a
// target outside the program's folders, or no plain names, is set aside with one log line, and no other
// file anywhere is touched, deleted or created.
TEST_F(ForeignIntentTest, AnIntentNamingAMoveTheProgramNeverMakesTouchesNothing) {
    const platform::FileLayer files;
    for (const Foreign& foreign : kForeign) {
        SCOPED_TRACE(foreign.name);
        plant(foreign);
        QMap<QString, QString> expected = snapshot();
        const QString intent = QStringLiteral("arzt/") + foreign.intent;
        ASSERT_TRUE(expected.contains(intent));
        expected.insert(QStringLiteral("arzt/.") + foreign.intent + QStringLiteral(".abgelehnt"),
                        expected.take(intent));

        const DocumentMove::Recovery recovery = DocumentMove::recover(files, source(), moveFolders());
        EXPECT_TRUE(recovery.unsettled.isEmpty()) << recovery.unsettled.join(',').toStdString();
        EXPECT_EQ(snapshot(), expected);
        ASSERT_EQ(recovery.setAside.size(), 1);
        EXPECT_TRUE(recovery.setAside[0].startsWith(QStringLiteral("Verschiebe-Notiz ") +
                                                    QDir(source()).filePath(foreign.intent) +
                                                    QStringLiteral(" nicht befolgt")))
            << recovery.setAside[0].toStdString();
        EXPECT_TRUE(recovery.setAside[0].endsWith(QStringLiteral(" Beiseitegelegt als .") + foreign.intent +
                                                  QStringLiteral(".abgelehnt.")))
            << recovery.setAside[0].toStdString();

        // Set aside, it is not met again: the next listing logs nothing and changes nothing.
        const DocumentMove::Recovery again = DocumentMove::recover(files, source(), moveFolders());
        EXPECT_TRUE(again.unsettled.isEmpty());
        EXPECT_TRUE(again.setAside.isEmpty());
        EXPECT_EQ(snapshot(), expected);
    }
}

// A move of the document a foreign intent lies beside refuses and touches nothing; once the listing
// has set the intent aside, the move goes through.
TEST_F(ForeignIntentTest, AMoveBesideAForeignIntentWaitsForTheListing) {
    const Foreign foreign = kForeign[0];
    plant(foreign);
    const QMap<QString, QString> before = snapshot();
    const platform::FileLayer files;
    try {
        DocumentMove::move(files, source(), "a.pdf", m_dir.filePath("personal"), "b.pdf",
                           DocumentMove::Sidecars::Move);
        ADD_FAILURE() << "the move went through";
    } catch (const platform::StorageError& e) {
        EXPECT_EQ(e.message(), "Die Datei a.pdf konnte nicht verschoben werden. Daneben liegt die Notiz "
                               "a.pdf.moving eines anderen Verschiebens; sie wird beim nächsten Auflisten "
                               "geprüft.");
    }
    EXPECT_EQ(snapshot(), before);

    EXPECT_EQ(DocumentMove::recover(files, source(), moveFolders()).setAside.size(), 1);
    DocumentMove::move(files, source(), "a.pdf", m_dir.filePath("personal"), "b.pdf",
                       DocumentMove::Sidecars::Move);
    EXPECT_EQ(bytes(m_dir.filePath("personal"), "b.pdf"), "document");
    EXPECT_EQ(bytes(m_dir.filePath("elsewhere"), "precious.txt"), "precious");
}

// The program's own intents name the target folder as the settings do; the same folder reached through
// a link, or written with a trailing separator, is still the program's.
TEST_F(DocumentMoveTest, AnIntentNamingAnOwnFolderAnotherWayIsSettled) {
    const Road road = kRoads[0];
    for (const QString& written : {m_dir.filePath("personal") + "/", m_dir.filePath("personal-link")}) {
        SCOPED_TRACE(written.toStdString());
        prepare();
        QFile::remove(m_dir.filePath("personal-link"));
        ASSERT_TRUE(QFile::link(m_dir.filePath("personal"), m_dir.filePath("personal-link")));
        try {
            // Killed after the document's copy and the removal of its source: the sidecars must follow.
            DocumentMove::move(InterruptingFileLayer(3, InterruptingFileLayer::Mode::Kill), source(),
                               "Brief.pdf", written, "Neu.pdf", road.sidecars);
        } catch (const Killed&) {
        }
        ASSERT_FALSE(QFile::exists(QDir(source()).filePath("Brief.pdf")));
        const platform::FileLayer files;
        EXPECT_TRUE(recovered(files));
        expectWhole(road);
    }
}

} // namespace
} // namespace vexo::core::files
