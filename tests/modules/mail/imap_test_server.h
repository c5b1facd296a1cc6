#pragma once

// The Dovecot of the mail tests (tests/fixtures/dovecot_start.sh) and a small IMAP writer that seeds a
// test's own mailbox over APPEND with explicit received dates. Any user name logs in with "secret",
// so each test takes a user of its own.
#include <cstdlib>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QUuid>

#include <gtest/gtest.h>

#include "support/fixture_run_dir.h"

namespace vexo::test {

class DovecotServer {
public:
    static constexpr const char* kPassword = "secret";

    // Starts the server when the test binary runs outside CTest (which starts it as a fixture).
    static const DovecotServer& instance() {
        static DovecotServer server;
        return server;
    }

    quint16 port() const { return m_port; }
    QString caFile() const { return m_dir + QStringLiteral("/ca.crt"); }
    QString otherCaFile() const { return m_dir + QStringLiteral("/other-ca.crt"); }
    // The server's own log: each session ends with a line "imap(<user>)...: Logged out in=... out=...
    // ... body_count=<bodies fetched> body_bytes=<their bytes>".
    QString logFile() const { return m_dir + QStringLiteral("/dovecot.log"); }
    QString serverFingerprint() const {
        const auto certs = QSslCertificate::fromPath(m_dir + QStringLiteral("/server.crt"));
        return certs.isEmpty() ? QString()
                               : QString::fromLatin1(
                                     certs.first().digest(QCryptographicHash::Sha256).toHex(':').toUpper());
    }
    // A user name nobody else uses: an empty mailbox.
    static QString freshUser() {
        return QStringLiteral("u") + QUuid::createUuid().toString(QUuid::Id128).left(16);
    }

private:
    DovecotServer()
        : m_dir(fixtureRunDir(VEXO_DOVECOT_RUN_DIR)) {
        m_port = readPort();
        if (m_port == 0 || !answers(m_port)) {
            QProcess::execute(QStringLiteral(VEXO_DOVECOT_START), {m_dir});
            m_port = readPort();
            m_startedHere = true;
        }
    }
    // Runs after the application object is gone: no Qt process here.
    ~DovecotServer() {
        if (m_startedHere)
            std::system((QStringLiteral("'" VEXO_DOVECOT_STOP "' '") + m_dir + QStringLiteral("' >/dev/null"))
                            .toLocal8Bit()
                            .constData());
    }
    quint16 readPort() const {
        QFile file(m_dir + QStringLiteral("/port"));
        return file.open(QIODevice::ReadOnly) ? quint16(file.readAll().trimmed().toUInt()) : 0;
    }
    static bool answers(quint16 port) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(1000);
    }

    QString m_dir;
    quint16 m_port = 0;
    bool m_startedHere = false;
};

// A plain IMAP conversation (blocking, test thread only) for seeding and looking at a mailbox.
class ImapWriter {
public:
    explicit ImapWriter(const QString& user,
                        const QString& password = QString::fromLatin1(DovecotServer::kPassword)) {
        const DovecotServer& server = DovecotServer::instance();
        QSslConfiguration config = m_socket.sslConfiguration();
        config.setCaCertificates(QSslCertificate::fromPath(server.caFile()));
        m_socket.setSslConfiguration(config);
        m_socket.connectToHostEncrypted(QStringLiteral("localhost"), server.port());
        if (!m_socket.waitForEncrypted(20000))
            ADD_FAILURE() << "no TLS: " << m_socket.errorString().toStdString();
        readLine();
        command("LOGIN " + user.toUtf8() + " " + password.toUtf8());
    }
    ~ImapWriter() { command("LOGOUT"); }

    void createFolder(const QString& folder) { command("CREATE \"" + folder.toUtf8() + "\""); }

    // date like "05-Mar-2026 10:15:00 +0100".
    void append(const QString& folder, const QByteArray& message, const QString& date) {
        const QByteArray tag = nextTag();
        m_socket.write(tag + " APPEND \"" + folder.toUtf8() + "\" () \"" + date.toLatin1() + "\" {" +
                       QByteArray::number(message.size()) + "}\r\n");
        const QByteArray go = readLine();
        if (!go.startsWith('+'))
            ADD_FAILURE() << "APPEND refused: " << go.toStdString();
        m_socket.write(message + "\r\n");
        finish(tag);
    }

    // The FLAGS of every message of the folder, one entry per message.
    QStringList flags(const QString& folder) {
        command("EXAMINE \"" + folder.toUtf8() + "\"");
        const QList<QByteArray> lines = command("FETCH 1:* (FLAGS)");
        QStringList result;
        for (const QByteArray& line : lines)
            if (line.contains(" FETCH "))
                result << QString::fromLatin1(line.mid(line.indexOf("FLAGS")));
        return result;
    }

    QList<QByteArray> command(const QByteArray& text) {
        const QByteArray tag = nextTag();
        m_socket.write(tag + " " + text + "\r\n");
        return finish(tag);
    }

private:
    QByteArray nextTag() { return "t" + QByteArray::number(++m_tag); }
    QByteArray readLine() {
        while (!m_socket.canReadLine())
            if (!m_socket.waitForReadyRead(20000)) // a busy machine makes Dovecot slow to log in
                return {};
        return m_socket.readLine();
    }
    QList<QByteArray> finish(const QByteArray& tag) {
        QList<QByteArray> lines;
        for (;;) {
            const QByteArray line = readLine();
            if (line.isEmpty()) {
                ADD_FAILURE() << "IMAP server went silent";
                return lines;
            }
            if (line.startsWith(tag + " ")) {
                if (!line.startsWith(tag + " OK"))
                    ADD_FAILURE() << "IMAP command failed: " << line.toStdString();
                return lines;
            }
            lines << line;
        }
    }

    QSslSocket m_socket;
    int m_tag = 0;
};

// A mail with the given attachments (name, type, content); an empty name leaves the part unnamed.
struct TestAttachment {
    QString name;
    QByteArray type = "application/pdf";
    QByteArray content = "%PDF-1.4 test";
};

inline QByteArray testMail(const QString& subject, const QList<TestAttachment>& attachments,
                           const QByteArray& from = "Labor Nord <labor@example.test>",
                           const QByteArray& body = "Befund anbei.") {
    const QByteArray boundary = "b" + QUuid::createUuid().toByteArray(QUuid::Id128);
    QByteArray m = "From: " + from + "\r\nTo: praxis@example.test\r\nSubject: " + subject.toUtf8() +
                   "\r\nMessage-ID: <" + QUuid::createUuid().toByteArray(QUuid::Id128) +
                   "@example.test>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" +
                   boundary + "\"\r\n\r\n--" + boundary +
                   "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
    for (const TestAttachment& a : attachments) {
        m += "--" + boundary + "\r\nContent-Type: " + a.type;
        if (!a.name.isEmpty()) {
            // RFC 2231 form, so that any name (umlauts, slashes) arrives exactly as given.
            const QByteArray encoded = a.name.toUtf8().toPercentEncoding();
            m += "; name*=utf-8''" + encoded + "\r\nContent-Disposition: attachment; filename*=utf-8''" +
                 encoded;
        }
        m += "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + a.content.toBase64() + "\r\n";
    }
    m += "--" + boundary + "--\r\n";
    return m;
}

} // namespace vexo::test
