// The IMAP client against the real Dovecot of the test fixture: TLS trust, login, folders, fetching.
#include <QDir>
#include <QTcpServer>

#include "modules/mail/imap_client.h"
#include "modules/mail/imap_error.h"
#include "modules/mail/imap_test_server.h"
#include "platform/async.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

using namespace vexo;
using mail::FetchedMail;
using mail::ImapClient;
using mail::ImapOptions;
using test::DovecotServer;
using test::runSync;

namespace {

class ImapClientTest : public ::testing::Test {
protected:
    // The CA file decides what the client trusts, so a test picks between a trusted and an
    // untrusted server by passing one file or the other.
    ImapOptions options(const QString& caFile) const {
        ImapOptions o;
        o.port = DovecotServer::instance().port();
        o.caFile = caFile;
        // Generous: a loaded test machine must not turn an answer into a time-out.
        o.connectTimeoutMs = 15000;
        o.readTimeoutMs = 15000;
        return o;
    }
    ImapOptions trusted() const { return options(DovecotServer::instance().caFile()); }

    // Returns the error text, or an empty string if the login worked, so an empty result means
    // success to the callers. Other exception types are not caught and fail the test.
    QString connectError(ImapOptions o, const QString& host, const QString& password = "secret") {
        ImapClient client(m_worker, std::move(o));
        try {
            runSync(client.connect(host, m_user, password));
        } catch (const mail::ImapError& e) {
            return e.message();
        }
        return {};
    }

    std::shared_ptr<platform::WorkerThread> m_worker = std::make_shared<platform::WorkerThread>("imap-test");
    // A fresh user per test starts with an empty mailbox. The sequence numbers 1 and 2 and the
    // count of 0 for INBOX further down depend on it.
    QString m_user = DovecotServer::freshUser();
};

TEST_F(ImapClientTest, FetchesTheRangeWithoutMarkingItSeen) {
    {
        test::ImapWriter writer(m_user);
        writer.append("INBOX", test::testMail("Erster", {{"a.pdf"}}), "05-Mar-2026 10:15:00 +0100");
        writer.append("INBOX", test::testMail("Zweiter", {{"b.pdf", "application/pdf", "%PDF-2"}}),
                      "06-Mar-2026 23:30:05 -0500");
    }
    ImapClient client(m_worker, trusted());
    runSync(client.connect("localhost", m_user, "secret"));
    EXPECT_EQ(runSync(client.select("INBOX")), 2);
    // Fetching takes two steps: identify turns the sequence range 1 to 2 into mail identities, and
    // fetch loads the mails for them.
    const QList<FetchedMail> mails = runSync(client.fetch(runSync(client.identify(1, 2))));
    ASSERT_EQ(mails.size(), 2);
    EXPECT_EQ(mails[0].sequence, 1u);
    EXPECT_GT(mails[0].uid, 0u);
    // IMAP hands out rising UIDs within a mailbox, so the mail appended later has the larger one.
    EXPECT_LT(mails[0].uid, mails[1].uid);
    EXPECT_EQ(mails[0].message.subject, "Erster");
    EXPECT_EQ(mails[0].message.sender, "Labor Nord <labor@example.test>");
    EXPECT_EQ(mails[0].message.body, "Befund anbei.");
    // The date given when the mail was appended counts, converted by its offset: 10:15 at +0100 is
    // 09:15 UTC.
    EXPECT_EQ(mails[0].message.received, QDateTime::fromString("2026-03-05T09:15:00Z", Qt::ISODate));
    // 23:30:05 at -0500 is 04:30:05 UTC on the next day, so the offset moves the date from the 6th
    // to the 7th.
    EXPECT_EQ(mails[1].message.received, QDateTime::fromString("2026-03-07T04:30:05Z", Qt::ISODate));
    bool found = false;
    // Searched by name, since the mail's text may be a part of its own and the position of the
    // attachment is not fixed.
    for (const auto& part : mails[1].message.parts)
        if (part.fileName == "b.pdf") {
            found = true;
            EXPECT_EQ(part.content, "%PDF-2");
            EXPECT_EQ(part.mediaType, "application/pdf");
        }
    EXPECT_TRUE(found);
    runSync(client.logout());

    // A second session reads the flags. In IMAP a plain body fetch sets \Seen on the server, and
    // the practice's unread mails would then appear as read.
    test::ImapWriter look(m_user);
    for (const QString& flags : look.flags("INBOX"))
        EXPECT_FALSE(flags.contains("\\Seen")) << flags.toStdString();
}

TEST_F(ImapClientTest, RefusesWhatItShouldRefuse) {
    const QString badPassword = connectError(trusted(), "localhost", "falsch-geheim");
    EXPECT_TRUE(badPassword.contains("Anmeldung abgelehnt")) << badPassword.toStdString();
    // Error texts end up in logs and on screen, so the password must not be repeated in them.
    EXPECT_FALSE(badPassword.contains("falsch-geheim"));

    const QString untrusted = connectError(options(DovecotServer::instance().otherCaFile()), "localhost");
    EXPECT_TRUE(untrusted.contains("nicht vertrauenswürdig")) << untrusted.toStdString();
    // The fingerprint is part of the message, so that a user can compare it and pin exactly this
    // certificate.
    EXPECT_TRUE(untrusted.contains(DovecotServer::instance().serverFingerprint())) << untrusted.toStdString();

    // The CA file is the one that works for "localhost"; just the host differs. Only the presence
    // of an error is checked, not its wording.
    const QString wrongName = connectError(trusted(), "127.0.0.2");
    EXPECT_FALSE(wrongName.isEmpty()) << "the certificate does not name 127.0.0.2";

    ImapOptions closed = trusted();
    closed.port = 1;
    EXPECT_TRUE(connectError(closed, "127.0.0.1").startsWith("Verbindung zu 127.0.0.1:1 fehlgeschlagen"));
}

TEST_F(ImapClientTest, AServerThatNeverAnswersRunsIntoTheTimeLimit) {
    QTcpServer silent; // accepts (the kernel does) and never says a word
    // Port 0 lets the system choose a free port, which the options then take over.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    ImapOptions o = trusted();
    o.port = silent.serverPort();
    // The TCP connection itself succeeds here, so this limit must also cover the wait for the
    // server's part of the TLS handshake.
    o.connectTimeoutMs = 300;
    const QString error = connectError(o, "127.0.0.1");
    EXPECT_TRUE(error.startsWith("Zeitüberschreitung beim Verbindungsaufbau zu 127.0.0.1:"))
        << error.toStdString();
}

TEST_F(ImapClientTest, APinnedCertificateIsAcceptedWithoutTrust) {
    // The same CA file makes the login fail in the refusal test above. The pinned fingerprint is
    // the one difference, so the empty error text is owed to it.
    ImapOptions pinned = options(DovecotServer::instance().otherCaFile());
    const QString fingerprint = DovecotServer::instance().serverFingerprint();
    pinned.pinnedFingerprint = fingerprint;
    EXPECT_EQ(connectError(pinned, "localhost"), QString());
}

TEST_F(ImapClientTest, AMissingFolderFailsItsSelect) {
    ImapClient client(m_worker, trusted());
    runSync(client.connect("localhost", m_user, "secret"));
    try {
        runSync(client.select("Gibtsnicht"));
        FAIL() << "no error";
    } catch (const mail::ImapError& e) {
        EXPECT_TRUE(e.message().startsWith("Ordner kann nicht geöffnet werden")) << e.message().toStdString();
    }
    // A refused select is an answer to one command and not a broken connection, so the same client
    // can go on to the next folder without a new login.
    EXPECT_EQ(runSync(client.select("INBOX")), 0) << "the connection goes on";
}

} // namespace
