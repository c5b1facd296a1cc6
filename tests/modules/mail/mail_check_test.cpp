// The mail check against the real Dovecot of the test fixture: from the server into the inbox folder
// with sidecars, once, across accounts, mailboxes and failures.
#include <atomic>
#include <mutex>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>

#include "core/app_context.h"
#include "core/json_file.h"
#include "core/ui/shell/message_bar.h"
#include "modules/mail/email_history_db.h"
#include "modules/mail/imap_test_server.h"
#include "modules/mail/mail_test_support.h"
#include "modules/mail/ui/mail_certificate_dialog.h"
#include "modules/mail/ui/vexo_mail_screen.h"
#include "modules/mail/vexo_mail_controller.h"
#include "platform/certificate_pins.h"
#include "platform/file_worker.h"
#include "support/fakes.h"
#include "support/recording_file_layer.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

using namespace vexo;
using mail::EmailAccount;
using mail::EmailFolderConfig;
using mail::VexoMailController;
using mail::VexoMailSettings;
using test::DovecotServer;
using test::ImapWriter;
using test::runSync;

namespace {

QString appendDate(int i) {
    // One mail per minute, in a zone of its own, so that order and conversion both show.
    return QStringLiteral("10-Feb-2026 08:%1:00 +0100").arg(i % 60, 2, 10, QLatin1Char('0'));
}

// The real files until the program dies after a number of writes (creations, renames, removals,
// folder syncs): the write it dies in leaves half its bytes, and nothing is written after it, as with a
// kill -9 or a power cut.
class DyingFileLayer final : public platform::FileLayer {
public:
    explicit DyingFileLayer(int writes)
        : m_left(writes) {}

    CreateResult createNew(const QString& path, const QByteArray& bytes, QString* error) const override {
        const int left = m_left.fetch_sub(1);
        if (left > 0)
            return FileLayer::createNew(path, bytes, error);
        if (left == 0) {
            QFile half(path);
            if (half.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                half.write(bytes.left(bytes.size() / 2));
        }
        return CreateResult::Failed;
    }
    bool rename(const QString& from, const QString& to, QString* error) const override {
        return lives() && FileLayer::rename(from, to, error);
    }
    bool remove(const QString& path, QString* error) const override {
        return lives() && FileLayer::remove(path, error);
    }
    bool syncFolder(const QString& folder, QString* error) const override {
        return lives() && FileLayer::syncFolder(folder, error);
    }
    bool dead() const { return m_left.load() < 0; }

private:
    bool lives() const { return m_left.fetch_sub(1) > 0; }
    mutable std::atomic<int> m_left;
};

class MailCheckTest : public test::LoggedTest {
protected:
    void SetUp() override {
        test::LoggedTest::SetUp();
        m_inbox = m_paths.root() + "/Eingang";
        // The practice's shared folder exists, as an administrator set it up.
        ASSERT_TRUE(QDir().mkpath(m_paths.root() + "/share"));
        m_ctrl = start();
    }

    // A started controller (as at the program's start) over the test's history; files of its own when
    // given one, the real ones otherwise.
    std::unique_ptr<VexoMailController> start(std::shared_ptr<const platform::FileLayer> files = {}) {
        mail::ImapOptions options;
        options.port = DovecotServer::instance().port();
        options.caFile = DovecotServer::instance().caFile();
        options.connectTimeoutMs = 5000;
        options.readTimeoutMs = 10000;
        test::MailTestServices services;
        if (files)
            services.files = std::make_shared<platform::FileWorker>(std::move(files));
        auto ctrl = test::mailController(m_paths.paths(), m_secrets, logger("VexoMail"), options, nullptr,
                                         std::move(services));
        runSync(ctrl->initialize(m_paths.root() + "/share"));
        EXPECT_TRUE(test::waitUntil([&ctrl]() { return !ctrl->isChecking(); }));
        return ctrl;
    }

    EmailAccount account(const QString& user, QList<QString> folders = {"INBOX"},
                         const QString& password = "secret") const {
        EmailAccount a;
        a.imapServer = "localhost";
        a.emailUser = user;
        a.emailPassword = password;
        for (const QString& f : folders)
            a.folders << EmailFolderConfig{f, m_inbox, m_paths.root() + "/Archiv"};
        return a;
    }
    void use(QList<EmailAccount> accounts) { use(*m_ctrl, std::move(accounts)); }
    static void use(VexoMailController& ctrl, QList<EmailAccount> accounts) {
        VexoMailSettings settings = ctrl.settings();
        settings.accounts = std::move(accounts);
        runSync(ctrl.saveSettings(settings));
    }
    void seed(const QString& user, int from, int to, const QString& folder = "INBOX") {
        ImapWriter writer(user);
        for (int i = from; i <= to; ++i)
            writer.append(folder, test::testMail(QString("Mail %1").arg(i), {{QString("m%1.pdf").arg(i)}}),
                          appendDate(i));
    }
    QStringList documents() const {
        QStringList names = QDir(m_inbox).entryList({"*.pdf"}, QDir::Files);
        std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
            return a.mid(1).section('.', 0, 0).toInt() < b.mid(1).section('.', 0, 0).toInt();
        });
        return names;
    }
    static QStringList range(int from, int to) {
        QStringList names;
        for (int i = from; i <= to; ++i)
            names << QString("m%1.pdf").arg(i);
        return names;
    }
    QStringList logs(const QString& text) const { return m_ctrl->logs().filter(text); }

    test::MemorySecretStore m_secrets;
    QString m_inbox;
    std::unique_ptr<VexoMailController> m_ctrl;
};

TEST_F(MailCheckTest, NewestTwentyThenEverythingThatArrivedSince) {
    const QString user = DovecotServer::freshUser();
    seed(user, 1, 23);
    use({account(user)});

    runSync(m_ctrl->runCheck());
    EXPECT_EQ(documents(), range(4, 23)) << "the first check of a mailbox takes the newest 20";
    EXPECT_EQ(logs("Konto '" + user + "' - Ordner 'INBOX': 20 Mails analysiert.").size(), 1);
    EXPECT_EQ(logs("Vorgang beendet. Insgesamt 20 Datei(en) heruntergeladen.").size(), 1);
    const auto meta = core::readJsonFile(m_inbox + "/m23.pdf.meta");
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->dump(), R"({"sender":"Labor Nord <labor@example.test>","emailDate":")" +
                                QDateTime::fromString("2026-02-10T07:23:00Z", Qt::ISODate)
                                    .toLocalTime()
                                    .toString("yyyy-MM-ddTHH:mm:ss.zzz")
                                    .toStdString() +
                                R"("})");
    const auto info = core::readJsonFile(m_inbox + "/m23.pdf.json");
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["subject"], "Mail 23");
    EXPECT_EQ((*info)["body"], "Befund anbei.");
    EXPECT_EQ((*info)["attachment"], "m23.pdf");
    for (const QString& flags : ImapWriter(user).flags("INBOX"))
        EXPECT_FALSE(flags.contains("\\Seen")) << flags.toStdString();

    const qsizetype quietChecks = logs("Prüfung beendet. Keine neuen Anhänge gefunden.").size();
    runSync(m_ctrl->runCheck());
    EXPECT_EQ(documents().size(), 20) << "a second check fetches nothing new";
    EXPECT_EQ(logs("Prüfung beendet. Keine neuen Anhänge gefunden.").size(), quietChecks + 1);

    seed(user, 24, 48); // more than one batch between two checks
    runSync(m_ctrl->runCheck());
    EXPECT_EQ(documents(), range(4, 48)) << "none of the 25 is lost";
    EXPECT_EQ(logs("Insgesamt 25 Datei(en)").size(), 1);
    EXPECT_EQ(m_ctrl->files().size(), 45) << "the inbox is listed after a download";
}

// A check knows the mails it recorded by their UIDs before fetching anything: a second check with
// nothing new fetches no mail's body, as the server's own account of each session shows.
TEST_F(MailCheckTest, ACheckWithNothingNewFetchesNoBody) {
    const QString user = DovecotServer::freshUser();
    seed(user, 1, 3); // one session of the test's own, which fetches no body either
    use({account(user)});
    runSync(m_ctrl->runCheck());
    ASSERT_EQ(documents(), range(1, 3));
    runSync(m_ctrl->runCheck());
    EXPECT_EQ(documents(), range(1, 3));

    // Each session's closing line, once the server has written all three.
    const QRegularExpression closing("imap\\(" + user + "\\).*Logged out .*body_count=(\\d+) ");
    QList<int> bodies;
    const bool written = test::waitUntil([&]() {
        QFile log(DovecotServer::instance().logFile());
        if (!log.open(QIODevice::ReadOnly))
            return false;
        bodies.clear();
        for (const QByteArray& line : log.readAll().split('\n')) {
            const QRegularExpressionMatch m = closing.match(QString::fromUtf8(line));
            if (m.hasMatch())
                bodies << m.captured(1).toInt();
        }
        return bodies.size() == 3;
    });
    ASSERT_TRUE(written) << "three sessions of " << user.toStdString() << " in the server's log, found "
                         << bodies.size();
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, (QList<int>{0, 0, 3})) << "the first check fetched three bodies, the second none";
}

TEST_F(MailCheckTest, AFailingAccountOrFolderDoesNotStopTheOthers) {
    const QString good = DovecotServer::freshUser();
    seed(good, 1, 1);
    seed(good, 2, 2, "INBOX"); // a second mail in the same box
    const QString wrong = DovecotServer::freshUser();
    use({account(wrong, {"INBOX"}, "falsch-geheim"), account(good, {"Gibtsnicht", "INBOX"}),
         account("", {"INBOX"})});

    const qsizetype withoutCredentials = logs("Konto ohne Benutzername (Fehlende Zugangsdaten)").size();
    runSync(m_ctrl->runCheck());
    EXPECT_EQ(documents(), range(1, 2));
    EXPECT_EQ(logs("Verbindungsfehler bei Konto " + wrong + ": Anmeldung abgelehnt").size(), 1);
    EXPECT_EQ(logs("Fehler im Ordner 'Gibtsnicht' (" + good + "): Ordner kann nicht geöffnet werden").size(),
              1);
    EXPECT_EQ(logs("Konto ohne Benutzername (Fehlende Zugangsdaten)").size(), withoutCredentials + 1);
    EXPECT_FALSE(m_ctrl->isChecking());
    EXPECT_EQ(m_ctrl->lastCheck().problems.size(), 3)
        << m_ctrl->lastCheck().problems.join('\n').toStdString();

    // The empty account of a fresh installation is logged as the check always did, but it is not a
    // failed look that the screen would report at every check.
    use({EmailAccount{}});
    const qsizetype quiet = logs("Keine neuen Anhänge gefunden.").size();
    runSync(m_ctrl->runCheck());
    EXPECT_EQ(logs("Konto ohne Benutzername (Fehlende Zugangsdaten)").size(), withoutCredentials + 2);
    // Nothing was looked at: never followed by words that read as "nothing new".
    EXPECT_EQ(logs("Keine neuen Anhänge gefunden.").size(), quiet);
    EXPECT_TRUE(logs("Konto  (").isEmpty()) << "an account without a user name is named as such";
    EXPECT_TRUE(m_ctrl->logs().last().endsWith("Prüfung beendet. Kein E-Mail-Konto eingerichtet."))
        << m_ctrl->logs().last().toStdString();
    EXPECT_TRUE(m_ctrl->lastCheck().problems.isEmpty())
        << m_ctrl->lastCheck().problems.join('\n').toStdString();
    for (const QString& line : logLines())
        EXPECT_FALSE(line.contains("falsch-geheim") || line.contains("secret")) << line.toStdString();
}

// A check that could not look is never reported as "nothing new": the inbox screen's message bar names
// the account, the server and the reason, for a login the real server refuses and for a port nobody
// listens on; the log says the check was incomplete.
TEST_F(MailCheckTest, ACheckThatCouldNotLookSaysWhyOnTheInboxScreen) {
    const QString user = DovecotServer::freshUser();
    seed(user, 1, 1);
    ASSERT_TRUE(QDir().mkpath(m_inbox));
    QTcpServer probe; // a port that was free a moment ago: nothing listens there
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const int closedPort = probe.serverPort();
    probe.close();
    mail::ImapOptions closed;
    closed.port = closedPort;
    closed.caFile = DovecotServer::instance().caFile();
    closed.connectTimeoutMs = 2000;
    test::TestMailController unreachable(m_paths.paths(), m_secrets, logger("VexoMail"), closed);
    runSync(unreachable.initialize(m_paths.root() + "/share"));
    ASSERT_TRUE(test::waitUntil([&unreachable]() { return !unreachable.isChecking(); }));

    struct Case {
        VexoMailController* controller;
        EmailAccount account;
        QString expected;
    };
    EmailAccount refusedLogin = account(user, {"INBOX"}, "falsch-geheim");
    EmailAccount nobodyListens = account(user);
    nobodyListens.imapServer = "127.0.0.1";
    const Case cases[] = {
        {m_ctrl.get(), refusedLogin,
         "E-Mail-Abruf für Konto " + user +
             " bei localhost fehlgeschlagen: Anmeldung abgelehnt (Benutzername oder Passwort falsch)."},
        {&unreachable, nobodyListens,
         "E-Mail-Abruf für Konto " + user + " bei 127.0.0.1 fehlgeschlagen: Verbindung zu 127.0.0.1:" +
             QString::number(closedPort) + " fehlgeschlagen: Verbindung abgelehnt"},
    };
    for (const Case& c : cases) {
        use(*c.controller, {c.account});
        core::AppContext context{logger(core::kSystemModule)};
        test::FakeDialogService dialogs;
        context.dialogs = &dialogs;
        test::FakeUrlLauncher mailOpener;
        mail::ui::VexoMailScreen screen(context, *c.controller, mailOpener);
        screen.show();
        auto* bar = screen.findChild<core::ui::shell::MessageBar*>("mailMessages");
        ASSERT_NE(bar, nullptr);
        const qsizetype quiet = c.controller->logs().filter("Keine neuen Anhänge gefunden.").size();
        const quint64 checks = c.controller->lastCheck().number;
        QTest::mouseClick(screen.findChild<QPushButton*>("mailCheckButton"), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&]() { return c.controller->lastCheck().number > checks; }, 15000));
        EXPECT_TRUE(bar->isVisible());
        EXPECT_EQ(bar->kind(), core::ui::shell::MessageBar::Kind::Error);
        EXPECT_TRUE(bar->accessibleName().startsWith(c.expected)) << bar->accessibleName().toStdString();
        EXPECT_TRUE(bar->accessibleName().endsWith("Log-Fenster öffnen"));
        EXPECT_EQ(c.controller->logs().filter("Keine neuen Anhänge gefunden.").size(), quiet)
            << "a check that could not look never says nothing new was found";
        EXPECT_EQ(c.controller->logs().last().section("] ", 1),
                  "Prüfung unvollständig: Ein Konto oder Ordner konnte nicht abgerufen werden.");
        for (const QString& line : c.controller->logs())
            EXPECT_FALSE(line.contains("falsch-geheim")) << line.toStdString();
    }
    EXPECT_TRUE(QDir(m_inbox).entryList({"*.pdf"}, QDir::Files).isEmpty());
}

// A mail whose attachments could not be saved (a file stands where the inbox folder should be) makes the
// check report a problem on the inbox screen, never end as a clean check; the next check, once the
// folder can be written, fetches it.
TEST_F(MailCheckTest, AMailThatCouldNotBeSavedIsReportedAndFetchedAgain) {
    const QString user = DovecotServer::freshUser();
    seed(user, 1, 1);
    use({account(user)});
    ASSERT_TRUE(QDir(m_inbox).removeRecursively());
    {
        QFile blocker(m_inbox);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    core::AppContext context{logger(core::kSystemModule)};
    test::FakeDialogService dialogs;
    context.dialogs = &dialogs;
    test::FakeUrlLauncher mailOpener;
    mail::ui::VexoMailScreen screen(context, *m_ctrl, mailOpener);
    screen.show();
    auto* bar = screen.findChild<core::ui::shell::MessageBar*>("mailMessages");
    ASSERT_NE(bar, nullptr);
    const qsizetype quiet = logs("Keine neuen Anhänge gefunden.").size();
    const qsizetype incomplete = logs("Prüfung unvollständig").size();
    const quint64 checks = m_ctrl->lastCheck().number;
    QTest::mouseClick(screen.findChild<QPushButton*>("mailCheckButton"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&]() { return m_ctrl->lastCheck().number > checks; }, 15000));

    const QString unsaved = "Eine E-Mail in Ordner 'INBOX' von Konto " + user +
                            " konnte nicht gespeichert werden (siehe Log-Fenster); sie wird beim nächsten "
                            "Abruf erneut versucht.";
    EXPECT_EQ(m_ctrl->lastCheck().problems, QStringList{unsaved});
    EXPECT_EQ(m_ctrl->lastCheck().saved, 0);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->kind(), core::ui::shell::MessageBar::Kind::Error);
    EXPECT_TRUE(bar->accessibleName().contains(unsaved)) << bar->accessibleName().toStdString();
    EXPECT_EQ(logs("Keine neuen Anhänge gefunden.").size(), quiet);
    EXPECT_EQ(logs("Prüfung unvollständig").size(), incomplete + 1);

    ASSERT_TRUE(QFile::remove(m_inbox));
    runSync(m_ctrl->runCheck());
    EXPECT_EQ(documents(), range(1, 1));
    EXPECT_TRUE(m_ctrl->lastCheck().problems.isEmpty())
        << m_ctrl->lastCheck().problems.join('\n').toStdString();
}

TEST_F(MailCheckTest, HostileAttachmentsLandSafely) {
    const QString user = DovecotServer::freshUser();
    {
        ImapWriter writer(user);
        writer.append("INBOX",
                      test::testMail("Feindlich", {{"x.pdf.meta", "application/pdf", "meta?"},
                                                   {"../../evil.pdf", "application/pdf", "evil"},
                                                   {"ü.ü", "application/pdf", "umlaut"},
                                                   {"", "application/pdf", "one"},
                                                   {"", "application/pdf", "two"}}),
                      appendDate(1));
    }
    use({account(user)});
    runSync(m_ctrl->runCheck());
    QStringList names = QDir(m_inbox).entryList(QDir::Files | QDir::Hidden);
    EXPECT_TRUE(names.contains("x.pdf.meta.dat"));
    EXPECT_TRUE(names.contains("evil.pdf"));
    EXPECT_EQ(names.filter(QRegularExpression("^attachment_\\d+\\.dat$")).size(), 1)
        << names.join(',').toStdString();
    EXPECT_EQ(names.filter(QRegularExpression("^voicemail_\\d+(_1)?\\.pdf$")).size(), 2)
        << names.join(',').toStdString();
    EXPECT_EQ(names.size(), 15) << "five files with two sidecars each: " << names.join(',').toStdString();
    EXPECT_TRUE(QDir(m_paths.root()).entryList({"evil*"}, QDir::Files).isEmpty());
    QFile evil(m_inbox + "/evil.pdf");
    ASSERT_TRUE(evil.open(QIODevice::ReadOnly));
    EXPECT_EQ(evil.readAll(), "evil");
}

// A zero-byte attachment is valid MIME: it arrives as an empty file beside the mail's PDF, and the mail
// is recorded instead of failing at every check.
TEST_F(MailCheckTest, AnEmptyAttachmentArrivesAsAnEmptyFileBesideTheOthers) {
    const QString user = DovecotServer::freshUser();
    {
        ImapWriter writer(user);
        writer.append("INBOX", test::testMail("Leer", {{"gut.pdf"}, {"leer.txt", "text/plain", ""}}),
                      appendDate(1));
    }
    use({account(user)});
    runSync(m_ctrl->runCheck());
    EXPECT_EQ(QDir(m_inbox).entryList(QDir::Files, QDir::Name),
              (QStringList{"gut.pdf", "gut.pdf.json", "gut.pdf.meta", "leer.txt", "leer.txt.json",
                           "leer.txt.meta"}));
    EXPECT_EQ(QFileInfo(m_inbox + "/leer.txt").size(), 0);
    EXPECT_TRUE(m_ctrl->lastCheck().problems.isEmpty())
        << m_ctrl->lastCheck().problems.join('\n').toStdString();
    EXPECT_TRUE(logs("konnte nicht dekodiert werden").isEmpty());
    runSync(m_ctrl->runCheck());
    EXPECT_EQ(QDir(m_inbox).entryList(QDir::Files).size(), 6) << "recorded once, not saved again";
}

// The program dies at every step of saving a mail with two attachments in turn; the next start leaves
// the inbox with each attachment once, whole, and nothing else.
TEST_F(MailCheckTest, ACrashAtAnyStepLeavesEachAttachmentOnceAndWhole) {
    const QByteArray first(64 * 1024, 'a');
    const QByteArray second = QByteArray("%PDF-1.4 ") + QByteArray(48 * 1024, 'b');
    const QStringList expected{"a.pdf", "a.pdf.json", "a.pdf.meta", "b.pdf", "b.pdf.json", "b.pdf.meta"};
    // Six files, a plan and a folder sync, six renames, a folder sync and the plan's removal.
    constexpr int kWrites = 16;
    for (int writes = 0; writes <= kWrites; ++writes) {
        SCOPED_TRACE(writes);
        const QString user = DovecotServer::freshUser();
        ImapWriter(user).append("INBOX",
                                test::testMail("Zwei", {{"a.pdf", "application/pdf", first},
                                                        {"b.pdf", "application/pdf", second}}),
                                appendDate(writes));
        m_inbox = m_paths.root() + QString("/Eingang%1").arg(writes);
        {
            auto files = std::make_shared<DyingFileLayer>(writes);
            auto dying = start(files);
            use(*dying, {account(user)});
            runSync(dying->runCheck());
            EXPECT_EQ(files->dead(), writes < kWrites);
        }
        m_ctrl = start(); // the next start checks at once
        EXPECT_EQ(QDir(m_inbox).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
        QFile a(m_inbox + "/a.pdf");
        QFile b(m_inbox + "/b.pdf");
        ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        EXPECT_EQ(a.readAll(), first);
        EXPECT_EQ(b.readAll(), second);
        EXPECT_EQ((*core::readJsonFile(m_inbox + "/b.pdf.json"))["attachment"], "b.pdf");
        runSync(m_ctrl->runCheck());
        EXPECT_EQ(QDir(m_inbox).entryList(QDir::Files | QDir::Hidden).size(), expected.size())
            << "recorded once";
    }
}

// How many mails the history file records as fetched, as another workstation reads it; -1 while it is
// locked for a write (nothing of that write is committed).
int committedMails(const QString& historyFile) {
    static std::atomic<int> probes{0};
    const QString name = QStringLiteral("historyProbe%1").arg(probes++);
    int rows = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(historyFile);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=0"));
        if (db.open()) {
            QSqlQuery count(db);
            if (count.exec(QStringLiteral("SELECT COUNT(*) FROM processed_emails")) && count.next())
                rows = count.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

// A mail's attachments, their data and their names in the inbox, are on the disk before its history row
// says it was fetched: a power cut in between fetches it again, never marks it fetched without its files.
TEST_F(MailCheckTest, AMailsFilesAreSyncedBeforeItsHistoryRow) {
    const QString user = DovecotServer::freshUser();
    ImapWriter(user).append("INBOX",
                            test::testMail("Zwei", {{"a.pdf", "application/pdf", QByteArray(8000, 'a')},
                                                    {"b.pdf", "application/pdf", QByteArray(9000, 'b')}}),
                            appendDate(1));
    const QString history = m_paths.root() + "/share/" + mail::EmailHistoryDb::kFileName;
    ASSERT_TRUE(QFile::exists(history));
    ASSERT_EQ(committedMails(history), 0);
    auto layer = std::make_shared<test::RecordingFileLayer>();
    std::mutex seenMutex;
    QList<std::pair<QString, int>> seen; // each step, with the mails recorded before it ran
    layer->onStep([&](const QString& step) {
        const int rows = committedMails(history);
        const std::lock_guard lock(seenMutex);
        seen.append({step, rows});
    });
    {
        auto ctrl = start(layer);
        use(*ctrl, {account(user)});
        runSync(ctrl->runCheck(), "the check with the recording file layer");
    }
    EXPECT_EQ(committedMails(history), 1);
    const std::lock_guard lock(seenMutex);
    SCOPED_TRACE(layer->lines().join('\n').toStdString());
    const QString inbox = QDir::cleanPath(m_inbox);
    qsizetype lastRename = -1;
    for (qsizetype i = 0; i < seen.size(); ++i)
        if (seen[i].first.startsWith("rename ") && seen[i].first.contains(" -> " + inbox + "/"))
            lastRename = i;
    ASSERT_GE(lastRename, 0) << "no attachment took its name";
    qsizetype sync = lastRename + 1;
    while (sync < seen.size() && seen[sync].first != "syncFolder " + inbox)
        ++sync;
    ASSERT_LT(sync, seen.size()) << "the names were never synced";
    for (qsizetype i = 0; i <= sync; ++i)
        EXPECT_LE(seen[i].second, 0) << "the mail was recorded before " << seen[i].first.toStdString();
    // The attachments' data went to the disk when they were written, before their names were placed.
    const QStringList lines = layer->lines();
    for (const QString& line : lines) {
        if (line.startsWith("create " + inbox + "/")) {
            EXPECT_TRUE(lines.contains("fsync " + line.mid(7))) << "not synced: " << line.toStdString();
        }
    }
    EXPECT_EQ(QDir(m_inbox).entryList({"*.pdf"}, QDir::Files), QStringList({"a.pdf", "b.pdf"}));
}

// A mail nested 14,000 parts deep and one whose subject the parser throws on are each recorded without
// attachments and named in the log; the mails around them arrive, at this check and every later one.
TEST_F(MailCheckTest, UnreadableMailsAreRecordedAloneAndTheOthersArrive) {
    QByteArray deep = "From: Tief <tief@example.test>\r\nTo: praxis@example.test\r\nSubject: Tief\r\n"
                      "MIME-Version: 1.0\r\n";
    for (int level = 0; level < 14000; ++level) {
        const QByteArray boundary = "t" + QByteArray::number(level);
        deep += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n--" + boundary + "\r\n";
    }
    deep += "Content-Type: application/pdf; name=\"tief.pdf\"\r\n\r\n%PDF\r\n";
    QByteArray poison = test::testMail("Gift", {{"gift.pdf"}}, "Gift <gift@example.test>");
    poison.replace("Subject: Gift", "Subject: =??b?Qm*?==??b?Qk?=");
    const QString user = DovecotServer::freshUser();
    {
        ImapWriter writer(user);
        writer.append("INBOX", test::testMail("Mail 1", {{"m1.pdf"}}), appendDate(1));
        writer.append("INBOX", deep, appendDate(2));
        writer.append("INBOX", test::testMail("Mail 3", {{"m3.pdf"}}), appendDate(3));
        writer.append("INBOX", poison, appendDate(4));
        writer.append("INBOX", test::testMail("Mail 5", {{"m5.pdf"}}), appendDate(5));
    }
    use({account(user)});
    const QStringList good{"m1.pdf", "m3.pdf", "m5.pdf"};
    for (int check = 1; check <= 2; ++check) {
        runSync(m_ctrl->runCheck());
        EXPECT_EQ(documents(), good) << check;
        EXPECT_EQ(logs("E-Mail von Tief <tief@example.test> [ID: ")
                      .filter("konnte nicht gelesen werden und wurde ohne Anhänge übernommen: Die E-Mail ist "
                              "tiefer als 256 Ebenen verschachtelt.")
                      .size(),
                  1);
        EXPECT_EQ(
            logs("E-Mail von Gift <gift@example.test> [ID: ").filter("konnte nicht gelesen werden").size(),
            1);
        EXPECT_TRUE(logs("Abruf fehlgeschlagen").isEmpty());
        EXPECT_TRUE(logs("Fehler im Ordner").isEmpty());
    }
    m_ctrl = start();
    EXPECT_EQ(documents(), good);
    EXPECT_TRUE(logs("konnte nicht gelesen werden").isEmpty()) << "recorded: never read again";
    EXPECT_EQ(runSync(m_ctrl->getHistory("")).size(), 5);
}

// A part whose Base64 is broken is not saved as a file of garbage: the log names it and its mail, and
// the mail's other attachments arrive.
TEST_F(MailCheckTest, ADamagedPartIsRefusedAndNamedWithItsMail) {
    QByteArray mail =
        test::testMail("Beschädigt", {{"gut.pdf"}, {"kaputt.pdf", "application/pdf", "XXXXXX"}});
    ASSERT_TRUE(mail.contains("WFhYWFhY"));
    mail.replace("WFhYWFhY", "WFh@WF*Y");
    const QString user = DovecotServer::freshUser();
    ImapWriter(user).append("INBOX", mail, appendDate(1));
    use({account(user)});
    runSync(m_ctrl->runCheck());
    runSync(m_ctrl->runCheck());
    EXPECT_EQ(QDir(m_inbox).entryList(QDir::Files, QDir::Name),
              (QStringList{"gut.pdf", "gut.pdf.json", "gut.pdf.meta"}));
    const QStringList refused = logs(
        "Ein Anhang (kaputt.pdf) der E-Mail von Labor Nord <labor@example.test> [ID: [\"localhost\",\"" +
        user +
        "\",\"INBOX\",\"1\"]] ist beschädigt (fehlerhafte Base64-Kodierung) und wurde nicht gespeichert.");
    EXPECT_EQ(refused.size(), 1) << m_ctrl->logs().join('\n').toStdString();
}

// A server the trust store does not vouch for is refused until staff trust its fingerprint on the inbox
// screen; from then on that certificate (and only that one) is accepted for the host and port.
TEST_F(MailCheckTest, AnUntrustedServerIsRefusedUntilItsFingerprintIsTrusted) {
    mail::ImapOptions options;
    options.port = DovecotServer::instance().port();
    options.caFile = DovecotServer::instance().otherCaFile();
    test::TestMailController other(m_paths.paths(), m_secrets, logger("VexoMail"), options);
    test::MemoryPreferences preferences;
    platform::CertificatePins pins(preferences, "mail");
    other.setCertificatePins(&pins);
    runSync(other.initialize(m_paths.root() + "/share"));
    const QString user = DovecotServer::freshUser();
    seed(user, 1, 1);
    VexoMailSettings settings = other.settings();
    settings.accounts = {account(user)};
    runSync(other.saveSettings(settings));
    core::AppContext context{logger(core::kSystemModule)};
    test::FakeDialogService dialogs;
    dialogs.real << "mailCertificateDialog";
    context.dialogs = &dialogs;
    test::FakeUrlLauncher mailOpener;
    mail::ui::VexoMailScreen screen(context, other, mailOpener);
    auto* notice = screen.findChild<QWidget*>("mailCertificateNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isVisibleTo(&screen));

    runSync(other.runCheck());
    EXPECT_EQ(other.logs().filter("Verbindungsfehler bei Konto " + user + ": Das Zertifikat").size(), 1);
    EXPECT_TRUE(QDir(m_inbox).entryList(QDir::Files).isEmpty());
    ASSERT_TRUE(other.untrustedCertificate().has_value());
    EXPECT_EQ(other.untrustedCertificate()->fingerprint, DovecotServer::instance().serverFingerprint());
    EXPECT_EQ(other.untrustedCertificate()->port, options.port);
    EXPECT_TRUE(notice->isVisibleTo(&screen));

    // Cancel trusts nothing.
    auto review = [&screen](const char* answer) {
        screen.findChild<QPushButton*>("mailCertificateButton")->click();
        mail::ui::MailCertificateDialog* dialog = nullptr;
        EXPECT_TRUE(test::waitUntil([&]() {
            dialog = screen.findChild<mail::ui::MailCertificateDialog*>();
            return dialog && dialog->isVisible();
        }));
        if (!dialog)
            return;
        EXPECT_EQ(dialog->findChild<QLabel*>("certificateFingerprint")->text(),
                  DovecotServer::instance().serverFingerprint());
        dialog->findChild<QPushButton*>(answer)->click();
        EXPECT_TRUE(
            test::waitUntil([&screen]() { return !screen.findChild<mail::ui::MailCertificateDialog*>(); }));
    };
    review("certificateCancel");
    EXPECT_TRUE(preferences.values.isEmpty());
    EXPECT_TRUE(notice->isVisibleTo(&screen));

    // Trusting pins the fingerprint and checks at once.
    review("certificateTrust");
    EXPECT_EQ(pins.pinned("localhost", options.port), DovecotServer::instance().serverFingerprint());
    EXPECT_TRUE(test::waitUntil([this]() { return QFile::exists(m_inbox + "/m1.pdf"); }));
    EXPECT_TRUE(test::waitUntil([&other]() { return !other.isChecking(); }));
    EXPECT_FALSE(other.untrustedCertificate().has_value());
    EXPECT_FALSE(notice->isVisibleTo(&screen));

    // Another certificate under the pinned name is refused again, with both fingerprints named.
    pins.pin("localhost", options.port, "AA:BB");
    runSync(other.runCheck());
    EXPECT_EQ(other.logs()
                  .filter("hat sich geändert (hinterlegt: AA:BB; jetzt SHA-256: " +
                          DovecotServer::instance().serverFingerprint())
                  .size(),
              1);
    EXPECT_TRUE(other.untrustedCertificate().has_value());
}

TEST_F(MailCheckTest, SavingTheSettingsRestartsTheTimerWithoutACheck) {
    VexoMailSettings settings = m_ctrl->settings();
    settings.checkIntervalSeconds = 60;
    const int checksBefore = logs("Prüfe auf neue E-Mails...").size();
    runSync(m_ctrl->saveSettings(settings));
    EXPECT_EQ(m_ctrl->checkIntervalMs(), 60000);
    EXPECT_EQ(logs("Prüfe auf neue E-Mails...").size(), checksBefore);
    settings.checkIntervalSeconds = 0;
    runSync(m_ctrl->saveSettings(settings));
    EXPECT_EQ(m_ctrl->checkIntervalMs(), VexoMailController::kFallbackIntervalSeconds * 1000);
}

} // namespace
