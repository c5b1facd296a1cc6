// The mail check against the real Dovecot of the test fixture: from the server into the inbox folder
// with sidecars, once, across accounts, mailboxes and failures.
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "core/app_context.h"
#include "core/json_file.h"
#include "modules/mail/imap_test_server.h"
#include "modules/mail/ui/mail_certificate_dialog.h"
#include "modules/mail/ui/vexo_mail_screen.h"
#include "modules/mail/vexo_mail_controller.h"
#include "platform/certificate_pins.h"
#include "support/fakes.h"
#include "support/test_helpers.h"

using namespace vexo;
using mail::EmailAccount;
using mail::EmailFolderConfig;
using mail::VexoMailController;
using mail::VexoMailSettings;
using platform::runSync;
using test::DovecotServer;
using test::ImapWriter;

namespace {

QString appendDate(int i) {
    // One mail per minute, in a zone of its own, so that order and conversion both show.
    return QStringLiteral("10-Feb-2026 08:%1:00 +0100").arg(i % 60, 2, 10, QLatin1Char('0'));
}

class MailCheckTest : public test::LoggedTest {
protected:
    void SetUp() override {
        test::LoggedTest::SetUp();
        m_inbox = m_paths.root() + "/Eingang";
        mail::ImapOptions options;
        options.port = DovecotServer::instance().port();
        options.caFile = DovecotServer::instance().caFile();
        options.connectTimeoutMs = 5000;
        options.readTimeoutMs = 10000;
        m_ctrl = std::make_unique<VexoMailController>(m_paths.paths(), m_secrets, nullptr,
                                                      mail::EmailHistoryTimings{}, options);
        runSync(m_ctrl->initialize(m_paths.root() + "/share"));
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
    void use(QList<EmailAccount> accounts) {
        VexoMailSettings settings = m_ctrl->settings();
        settings.accounts = std::move(accounts);
        runSync(m_ctrl->saveSettings(settings));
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

TEST_F(MailCheckTest, AFailingAccountOrFolderDoesNotStopTheOthers) {
    const QString good = DovecotServer::freshUser();
    seed(good, 1, 1);
    seed(good, 2, 2, "INBOX"); // a second mail in the same box
    const QString wrong = DovecotServer::freshUser();
    use({account(wrong, {"INBOX"}, "falsch-geheim"), account(good, {"Gibtsnicht", "INBOX"}),
         account("", {"INBOX"})});

    const qsizetype withoutCredentials = logs("Konto  (Fehlende Zugangsdaten)").size();
    runSync(m_ctrl->runCheck());
    EXPECT_EQ(documents(), range(1, 2));
    EXPECT_EQ(logs("Verbindungsfehler bei Konto " + wrong + ": Anmeldung abgelehnt").size(), 1);
    EXPECT_EQ(logs("Fehler im Ordner 'Gibtsnicht' (" + good + "): Ordner kann nicht geöffnet werden").size(),
              1);
    EXPECT_EQ(logs("Konto  (Fehlende Zugangsdaten)").size(), withoutCredentials + 1);
    EXPECT_FALSE(m_ctrl->isChecking());
    for (const QString& line : logLines())
        EXPECT_FALSE(line.contains("falsch-geheim") || line.contains("secret")) << line.toStdString();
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

TEST_F(MailCheckTest, APartThatDoesNotDecodeKeepsTheMailForTheNextCheck) {
    const QString user = DovecotServer::freshUser();
    {
        ImapWriter writer(user);
        writer.append("INBOX", test::testMail("Kaputt", {{"gut.pdf"}, {"leer.pdf", "application/pdf", ""}}),
                      appendDate(1));
    }
    use({account(user)});
    runSync(m_ctrl->runCheck());
    EXPECT_TRUE(QDir(m_inbox).entryList(QDir::Files).isEmpty()) << "nothing of the mail stays";
    EXPECT_EQ(logs("Anhang \"leer.pdf\" konnte nicht dekodiert werden.").size(), 1);
    runSync(m_ctrl->runCheck());
    EXPECT_EQ(logs("Anhang \"leer.pdf\" konnte nicht dekodiert werden.").size(), 2) << "tried again";
}

// A server the trust store does not vouch for is refused until staff trust its fingerprint on the inbox
// screen; from then on that certificate (and only that one) is accepted for the host and port.
TEST_F(MailCheckTest, AnUntrustedServerIsRefusedUntilItsFingerprintIsTrusted) {
    mail::ImapOptions options;
    options.port = DovecotServer::instance().port();
    options.caFile = DovecotServer::instance().otherCaFile();
    VexoMailController other(m_paths.paths(), m_secrets, nullptr, mail::EmailHistoryTimings{}, options);
    test::MemoryPreferences preferences;
    platform::CertificatePins pins(preferences, "mail");
    other.setCertificatePins(&pins);
    runSync(other.initialize(m_paths.root() + "/share"));
    const QString user = DovecotServer::freshUser();
    seed(user, 1, 1);
    VexoMailSettings settings = other.settings();
    settings.accounts = {account(user)};
    runSync(other.saveSettings(settings));
    core::AppContext context;
    test::FakeDialogService dialogs;
    dialogs.real << "mailCertificateDialog";
    context.dialogs = &dialogs;
    mail::ui::VexoMailScreen screen(context, other);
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
        EXPECT_TRUE(QTest::qWaitFor([&]() {
            dialog = screen.findChild<mail::ui::MailCertificateDialog*>();
            return dialog && dialog->isVisible();
        }));
        if (!dialog)
            return;
        EXPECT_EQ(dialog->findChild<QLabel*>("certificateFingerprint")->text(),
                  DovecotServer::instance().serverFingerprint());
        dialog->findChild<QPushButton*>(answer)->click();
        EXPECT_TRUE(
            QTest::qWaitFor([&screen]() { return !screen.findChild<mail::ui::MailCertificateDialog*>(); }));
    };
    review("certificateCancel");
    EXPECT_TRUE(preferences.values.isEmpty());
    EXPECT_TRUE(notice->isVisibleTo(&screen));

    // Trusting pins the fingerprint and checks at once.
    review("certificateTrust");
    EXPECT_EQ(pins.pinned("localhost", options.port), DovecotServer::instance().serverFingerprint());
    EXPECT_TRUE(QTest::qWaitFor([this]() { return QFile::exists(m_inbox + "/m1.pdf"); }));
    EXPECT_TRUE(QTest::qWaitFor([&other]() { return !other.isChecking(); }));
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
