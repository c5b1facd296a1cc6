/*
 * Drives one IMAP connection over TLS with blocking vmime calls and turns what fails into
 * ImapError with German texts. connect builds the verifier, session and store that the other
 * methods then use; before it has succeeded, they find no connection. select must come before
 * identify and fetch, because the sequence numbers these send count within the selected folder.
 * identify yields number, UID and received date, and fetch takes that list back to add the date to
 * the messages it loads. Nothing here locks, so calls on one session must come one after another.
 */
#include "modules/mail/imap_session.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QMap>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpSocket>

#include <vmime/net/imap/IMAPCommand.hpp>
#include <vmime/net/imap/IMAPConnection.hpp>
#include <vmime/net/imap/IMAPParser.hpp>
#include <vmime/net/imap/IMAPStore.hpp>
#include <vmime/net/imap/IMAPUtils.hpp>
#include <vmime/platforms/posix/posixHandler.hpp>
#include <vmime/security/cert/certificateException.hpp>
#include <vmime/security/cert/defaultCertificateVerifier.hpp>
#include <vmime/vmime.hpp>

#include "modules/mail/imap_error.h"
#include "modules/mail/mime_reader.h"

namespace vexo::mail {

namespace {

using vmime::security::cert::X509Certificate;

// Why a connection to the server cannot be made, asked once more of the network itself: the mail
// library's socket error says only that connecting failed. Empty when it connects now.
QString probeConnection(const QString& host, int port, int timeoutMs) {
    // Asked only after the library has failed, so it adds its own wait to the failed attempt. The
    // cap keeps that short: with the default connect limit of 20000 ms it waits 5000 ms at most.
    QTcpSocket probe;
    probe.connectToHost(host, quint16(port));
    if (probe.waitForConnected(std::min(timeoutMs, 5000))) {
        probe.abort();
        return {};
    }
    // Errors without a wording here give an empty text, like a probe that succeeds, and connect
    // then falls back to the library's own message.
    switch (probe.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("Verbindung abgelehnt (an diesem Port nimmt kein Mailserver Verbindungen an)");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("Servername nicht gefunden");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("Zeitüberschreitung (der Server antwortet nicht)");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("Netzwerk oder Server nicht erreichbar");
    default:
        return {};
    }
}

// The socket layer's reasons are English and technical; the practice reads them in its own words.
QString connectionReason(const QString& text) {
    // Each entry is searched for anywhere in the text, ignoring case, and the first hit wins:
    // "Temporary failure in name resolution" becomes "Servername nicht gefunden". A text that
    // matches no entry is returned unchanged.
    static const std::pair<const char*, const char*> known[] = {
        {"connection refused", "Verbindung abgelehnt (an diesem Port nimmt kein Mailserver Verbindungen an)"},
        {"timed out", "Zeitüberschreitung (der Server antwortet nicht)"},
        {"host not found", "Servername nicht gefunden"},
        {"name or service not known", "Servername nicht gefunden"},
        {"name resolution", "Servername nicht gefunden"},
        {"network is unreachable", "Netzwerk nicht erreichbar"},
        {"no route to host", "Server nicht erreichbar (keine Route)"},
        {"connection reset", "Verbindung vom Server getrennt"},
    };
    for (const auto& [english, german] : known)
        if (text.contains(QLatin1String(english), Qt::CaseInsensitive))
            return QString::fromUtf8(german);
    return text;
}

// The length is passed along, so a zero byte inside the text does not cut it short.
QString utf8(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Every vmime call reads and writes through one time limit: the connect limit while the connection is
// being established, the read limit afterwards.
class Deadline : public vmime::net::timeoutHandler {
public:
    // The stopwatch runs from creation, so a handler needs no separate start.
    explicit Deadline(std::shared_ptr<std::atomic<int>> limitMs)
        : m_limitMs(std::move(limitMs)) {
        m_elapsed.start();
    }
    // The limit is read afresh at each check. When connect switches from the connect limit to the
    // read limit, handlers that exist already follow it.
    bool isTimeOut() override { return m_elapsed.elapsed() >= *m_limitMs; }
    // Restarting the stopwatch makes the limit apply to a stretch of silence, not to the whole
    // length of a transfer.
    void resetTimeOut() override { m_elapsed.restart(); }
    // False tells vmime to give up, which it does by throwing operation_timed_out; the methods
    // below catch that and report it in their own words.
    bool handleTimeOut() override { return false; }

private:
    std::shared_ptr<std::atomic<int>> m_limitMs;
    QElapsedTimer m_elapsed;
};

// Each handler gets its own stopwatch, but all share the one limit kept here. Impl holds the
// factory, so connect can change the limit for the handlers vmime has and for those created later.
class DeadlineFactory : public vmime::net::timeoutHandlerFactory {
public:
    std::shared_ptr<vmime::net::timeoutHandler> create() override {
        return std::make_shared<Deadline>(limitMs);
    }
    std::shared_ptr<std::atomic<int>> limitMs = std::make_shared<std::atomic<int>>(20000);
};

// Hashes the DER form, so the result does not depend on how the certificate was stored. The 32
// bytes become 64 upper-case hex digits with 31 colons between them, 95 characters in all, the
// form in which a pinned fingerprint is given.
QString fingerprintOf(const X509Certificate& certificate) {
    std::string der;
    vmime::utility::outputStreamStringAdapter out(der);
    certificate.write(out, X509Certificate::FORMAT_DER);
    const QByteArray hash =
        QCryptographicHash::hash(QByteArray(der.data(), qsizetype(der.size())), QCryptographicHash::Sha256);
    return QString::fromLatin1(hash.toHex(':').toUpper());
}

// DER is the form both libraries understand. A certificate that vmime cannot import is left out,
// so the list may be shorter than the one passed in.
std::vector<std::shared_ptr<X509Certificate>> toVmime(const QList<QSslCertificate>& certificates) {
    std::vector<std::shared_ptr<X509Certificate>> result;
    for (const QSslCertificate& certificate : certificates) {
        const QByteArray der = certificate.toDer();
        if (auto imported = X509Certificate::import(reinterpret_cast<const vmime::byte_t*>(der.constData()),
                                                    size_t(der.size())))
            result.push_back(imported);
    }
    return result;
}

// The chain must lead to a trusted authority and name the host; a certificate the user pinned for this
// server is accepted by its fingerprint alone.
class TrustVerifier : public vmime::security::cert::certificateVerifier {
public:
    TrustVerifier(std::vector<std::shared_ptr<X509Certificate>> authorities, QString pinned)
        : m_pinned(std::move(pinned)) {
        m_verifier.setX509RootCAs(authorities);
    }

    // vmime calls this during the TLS handshake; returning accepts the server and throwing ends
    // the connection. What it finds out stays in the members, because connect needs it after the
    // exception has passed through the library.
    void verify(std::shared_ptr<vmime::security::cert::certificateChain> chain,
                const vmime::string& hostname) override {
        // An earlier refusal must not be taken for the reason of a later failure.
        m_failure.clear();
        // The server's own certificate comes first in the chain. Its fingerprint is taken before
        // the check, since both the comparison with the pin and the error message need it.
        if (chain && chain->getCount() > 0)
            if (auto leaf = vmime::dynamicCast<X509Certificate>(chain->getAt(0)))
                m_fingerprint = fingerprintOf(*leaf);
        try {
            m_verifier.verify(chain, hostname);
        } catch (const vmime::security::cert::certificateException& e) {
            // The pin is looked at only when the normal check has refused, and then it outweighs
            // any reason given by a certificateException, a wrong host name included. Without the
            // test for an empty pin, no pin and no certificate would compare as equal.
            if (!m_pinned.isEmpty() && m_pinned.compare(m_fingerprint, Qt::CaseInsensitive) == 0)
                return;
            // A text here is how connect tells a refused certificate from trouble with the
            // network.
            m_failure = utf8(e.what());
            throw;
        }
    }

    const QString& failure() const { return m_failure; }
    const QString& fingerprint() const { return m_fingerprint; }

private:
    vmime::security::cert::defaultCertificateVerifier m_verifier;
    QString m_pinned;
    QString m_failure;
    QString m_fingerprint;
};

// vmime needs its platform handler before it is used. Sessions may be created on several threads,
// and call_once makes the others wait until the handler is set.
void initPlatform() {
    static std::once_flag once;
    std::call_once(once, []() { vmime::platform::setHandler<vmime::platforms::posix::posixHandler>(); });
}

} // namespace

// The state of one connection. The verifier is kept beside the store so that its findings can be
// read when connecting fails, and the password is kept only so that clean can mask it.
struct ImapSession::Impl {
    ImapOptions options;
    QString host;
    QString password;
    std::shared_ptr<DeadlineFactory> timeouts = std::make_shared<DeadlineFactory>();
    std::shared_ptr<TrustVerifier> verifier;
    std::shared_ptr<vmime::net::session> session;
    std::shared_ptr<vmime::net::store> store;

    // Error texts of the library may quote what was sent; the password never leaves this class.
    QString clean(const std::string& text) const {
        QString out = utf8(text);
        // Replacing an empty text would put the stars around every character: "abc" would become
        // "***a***b***c***".
        if (!password.isEmpty())
            out.replace(password, QStringLiteral("***"));
        return out;
    }

    // The server's whole answer to the command just sent; anything but OK throws with its text.
    std::unique_ptr<vmime::net::imap::IMAPParser::response> answer(vmime::net::imap::IMAPConnection& conn,
                                                                   const QString& failurePrefix) const {
        using Parser = vmime::net::imap::IMAPParser;
        // select and fetch follow pointers into this response, so they must hold the returned
        // object for as long as they read from it.
        std::unique_ptr<Parser::response> response(conn.readResponse());
        // A response can also end without a tagged line, as when the server closes the session.
        // tagged is then null, and the error consists of the prefix alone.
        const Parser::response_tagged* tagged =
            response && response->response_done() ? response->response_done()->response_tagged() : nullptr;
        if (!tagged || tagged->resp_cond_state()->status() != Parser::resp_cond_state::OK) {
            const QString text = tagged ? clean(tagged->resp_cond_state()->resp_text()->text()) : QString();
            throw ImapError(failurePrefix + text.trimmed());
        }
        return response;
    }

    // Runs one step of a fetch; what the library throws becomes an ImapError in the program's words.
    template <typename Step> auto fetching(Step step) const -> decltype(step()) {
        try {
            return step();
        } catch (const ImapError&) {
            // The message is complete already. Falling into the last handler would put "Abruf
            // fehlgeschlagen: " in front of it a second time.
            throw;
        } catch (const vmime::exceptions::operation_timed_out&) {
            throw ImapError(QStringLiteral("Zeitüberschreitung beim Abruf der Nachrichten."));
        } catch (const std::exception& e) {
            throw ImapError(QStringLiteral("Abruf fehlgeschlagen: %1").arg(clean(e.what())));
        }
    }

    // Fails when connect has not run, as store is then null, and when the store holds no
    // connection any more.
    std::shared_ptr<vmime::net::imap::IMAPConnection> connection() const {
        auto imap = vmime::dynamicCast<vmime::net::imap::IMAPStore>(store);
        if (!imap || !imap->getConnection())
            throw ImapError(QStringLiteral("Keine Verbindung zum Mailserver."));
        return imap->getConnection();
    }

    // UID and INTERNALDATE of each message of the range, read line by line (the answer has no literals):
    // vmime parses INTERNALDATE but keeps the value to itself, and its parser refuses some servers'
    // answers when ENVELOPE, FLAGS and INTERNALDATE come together with the body.
    QList<MailIdentity> identities(int from, int to) const {
        auto conn = connection();
        conn->sendCommand(vmime::net::imap::IMAPCommand::createCommand(
            QStringLiteral("FETCH %1:%2 (UID INTERNALDATE)").arg(from).arg(to).toStdString()));
        // A second parser reads from the connection's own socket. The previous answer must
        // therefore have been read to its end, and the loop below has to go on to the tagged line,
        // or the next command would find the rest of this answer.
        vmime::net::imap::IMAPParser lines;
        lines.setSocket(std::const_pointer_cast<vmime::net::socket>(conn->getSocket()));
        const auto deadline = timeouts->create();
        lines.setTimeoutHandler(deadline);
        // From * 12 FETCH (UID 345 INTERNALDATE "...") the first pattern takes 12 and the text in
        // the brackets; the other two search that text, so the order of the items does not matter.
        static const QRegularExpression fetchLine(QStringLiteral("^\\* (\\d+) FETCH \\((.*)\\)\\s*$"));
        static const QRegularExpression uidItem(QStringLiteral("\\bUID (\\d+)"));
        static const QRegularExpression dateItem(QStringLiteral("\\bINTERNALDATE \"([^\"]*)\""));
        QList<MailIdentity> result;
        for (;;) {
            const QString line = utf8(lines.readLine()).trimmed();
            // Untagged lines begin with "* ", so any other line is taken as the one that ends the
            // answer. In "A7 OK done" the second word is OK and the list is returned; "A7 NO
            // denied" throws with "NO denied".
            if (!line.startsWith(QLatin1String("* "))) {
                if (!line.section(QLatin1Char(' '), 1, 1)
                         .startsWith(QLatin1String("OK"), Qt::CaseInsensitive))
                    throw ImapError(QStringLiteral("Abruf fehlgeschlagen: ") +
                                    line.section(QLatin1Char(' '), 1));
                return result;
            }
            const QRegularExpressionMatch m = fetchLine.match(line);
            // The server may slip in other news, such as "* 13 EXISTS"; it is passed over.
            if (!m.hasMatch())
                continue;
            const QRegularExpressionMatch uid = uidItem.match(m.captured(2));
            const QRegularExpressionMatch date = dateItem.match(m.captured(2));
            // A missing UID becomes 0 and a missing date an invalid QDateTime, so the message
            // keeps its place in the list.
            result << MailIdentity{m.captured(1).toUInt(), uid.hasMatch() ? uid.captured(1).toUInt() : 0u,
                                   date.hasMatch() ? MimeReader::parseInternalDate(date.captured(1))
                                                   : QDateTime()};
        }
    }
};

// Sets up vmime and stores the options; the network is first touched by connect.
ImapSession::ImapSession(ImapOptions options)
    : d(std::make_unique<Impl>()) {
    initPlatform();
    d->options = std::move(options);
}

ImapSession::~ImapSession() = default;

// The handlers below go from the special to the general, since the first that fits is taken: login
// refused, time run out, other vmime errors, anything else. The read limit is set only after
// success.
void ImapSession::connect(const QString& host, const QString& user, const QString& password) {
    d->host = host;
    d->password = password;
    const int port = d->options.port;
    QList<QSslCertificate> authorities;
    // A given file takes the place of the system's trust store and is not added to it. If no
    // certificate can be read from it, connecting ends here with a message that names the file.
    if (d->options.caFile.isEmpty()) {
        authorities = QSslConfiguration::systemCaCertificates();
    } else {
        authorities = QSslCertificate::fromPath(d->options.caFile, QSsl::Pem);
        if (authorities.isEmpty())
            throw ImapError(QStringLiteral("Die Zertifizierungsstelle %1 kann nicht gelesen werden.")
                                .arg(d->options.caFile));
    }
    // A new verifier for each call, so its failure and fingerprint belong to this attempt.
    d->verifier = std::make_shared<TrustVerifier>(toVmime(authorities), d->options.pinnedFingerprint);
    *d->timeouts->limitMs = d->options.connectTimeoutMs;
    try {
        d->session = vmime::net::session::create();
        // The scheme "imaps" means TLS from the first byte, not an upgrade of a plain connection.
        const vmime::utility::url url("imaps", host.toStdString(), port);
        d->store = d->session->getStore(url);
        // Plain LOGIN inside TLS: no SASL mechanism negotiation.
        d->store->setProperty("options.sasl", false);
        d->store->setProperty("auth.username", user.toStdString());
        d->store->setProperty("auth.password", password.toStdString());
        // The verifier and the time limits must be in place before connect, which performs the
        // handshake and the login.
        d->store->setCertificateVerifier(d->verifier);
        d->store->setTimeoutHandlerFactory(d->timeouts);
        d->store->connect();
    } catch (const vmime::exceptions::authentication_error&) {
        throw ImapError(QStringLiteral("Anmeldung abgelehnt (Benutzername oder Passwort falsch)."));
    } catch (const vmime::exceptions::operation_timed_out&) {
        throw ImapError(
            QStringLiteral("Zeitüberschreitung beim Verbindungsaufbau zu %1:%2.").arg(host).arg(port));
    } catch (const vmime::exception& e) {
        // Checked before the network is probed: the server was reached, so a probe would say
        // nothing about the certificate. With a pin set, a recorded failure means that the
        // fingerprint differs from it, hence the second wording. The exception carries host, port
        // and the fingerprint seen, so a caller need not take them out of the text.
        if (!d->verifier->failure().isEmpty()) {
            const QString& seen = d->verifier->fingerprint();
            const QString& pinned = d->options.pinnedFingerprint;
            throw ImapCertificateError(
                pinned.isEmpty()
                    ? QStringLiteral("Das Zertifikat des Mailservers %1 ist nicht vertrauenswürdig (%2; "
                                     "SHA-256: %3).")
                          .arg(host, d->verifier->failure(), seen)
                    : QStringLiteral("Das Zertifikat des Mailservers %1 hat sich geändert (hinterlegt: %2; "
                                     "jetzt SHA-256: %3).")
                          .arg(host, pinned, seen),
                host, port, seen);
        }
        // The probe's reason comes first. If it has none, perhaps because the server answers by
        // now, the library's text is masked and then translated as far as the table knows it.
        const QString reason = probeConnection(host, port, d->options.connectTimeoutMs);
        throw ImapError(QStringLiteral("Verbindung zu %1:%2 fehlgeschlagen: %3")
                            .arg(host)
                            .arg(port)
                            .arg(reason.isEmpty() ? connectionReason(d->clean(e.what())) : reason));
    } catch (const std::exception& e) {
        throw ImapError(QStringLiteral("Verbindung zu %1:%2 fehlgeschlagen: %3")
                            .arg(host)
                            .arg(port)
                            .arg(connectionReason(d->clean(e.what()))));
    }
    *d->timeouts->limitMs = d->options.readTimeoutMs;
}

int ImapSession::select(const QString& folder) {
    namespace imap = vmime::net::imap;
    try {
        auto conn = d->connection();
        // The whole folder text goes in as one path component, so a separator inside it is not
        // split here.
        const vmime::net::folder::path path(vmime::net::folder::path::component(
            folder.toStdString(), vmime::charset(vmime::charsets::UTF_8)));
        // EXAMINE: the folder opens read-only on this connection, so nothing of it changes.
        conn->sendCommand(imap::IMAPCommand::SELECT(
            true, imap::IMAPUtils::pathToString(conn->hierarchySeparator(), path), {}));
        const auto answer = d->answer(*conn, QStringLiteral("Ordner kann nicht geöffnet werden: "));
        // Stays 0 when the server reports no EXISTS. "* 42 EXISTS" gives 42, and 1 to 42 are then
        // the sequence numbers identify can ask for.
        int count = 0;
        for (const auto* item : answer->continue_req_or_response_data()) {
            // An item may be of another kind, which shows as a null pointer at one of these steps.
            const auto* data = item->response_data();
            const auto* mailbox = data ? data->mailbox_data() : nullptr;
            if (mailbox && mailbox->type() == imap::IMAPParser::mailbox_data::EXISTS && mailbox->number())
                count = int(mailbox->number()->value());
        }
        return count;
    } catch (const ImapError&) {
        throw;
    } catch (const vmime::exceptions::operation_timed_out&) {
        throw ImapError(QStringLiteral("Zeitüberschreitung beim Öffnen des Ordners."));
    } catch (const std::exception& e) {
        throw ImapError(QStringLiteral("Ordner kann nicht geöffnet werden: %1").arg(d->clean(e.what())));
    }
}

// Sequence numbers start at 1. For an empty folder select answers 0, and a range of 1 to 0 returns
// here without a command being sent.
QList<MailIdentity> ImapSession::identify(int from, int to) {
    if (from < 1 || to < from)
        return {};
    return d->fetching([this, from, to]() { return d->identities(from, to); });
}

// The result follows the server's answer, not the order of wanted, and has no entry for a message
// the server leaves out; match by sequence or uid, not by position.
QList<FetchedMail> ImapSession::fetch(const QList<MailIdentity>& wanted) {
    namespace imap = vmime::net::imap;
    QList<FetchedMail> mails;
    // The map sorts by sequence number, which the search for runs below depends on. Entries with
    // number 0 are dropped, and of two with the same number the later one stays.
    QMap<quint32, MailIdentity> known;
    for (const MailIdentity& identity : wanted)
        if (identity.sequence > 0)
            known.insert(identity.sequence, identity);
    // A FETCH without any number would not be a valid command.
    if (known.isEmpty())
        return mails;
    // The wanted sequence numbers, runs written as "from:to".
    QStringList set;
    // The inner loop moves the iterator on, so the header has no step of its own. The numbers 3,
    // 4, 5 and 9 give "3:5" and "9", sent as "3:5,9".
    for (auto it = known.cbegin(); it != known.cend();) {
        const quint32 first = it.key();
        quint32 last = first;
        while (++it != known.cend() && it.key() == last + 1)
            last = it.key();
        set << (first == last ? QString::number(first) : QStringLiteral("%1:%2").arg(first).arg(last));
    }
    d->fetching([this, &set, &known, &mails]() {
        auto conn = d->connection();
        // PEEK asks for the whole message without marking it as read.
        conn->sendCommand(imap::IMAPCommand::createCommand(
            QStringLiteral("FETCH %1 (UID BODY.PEEK[])").arg(set.join(QLatin1Char(','))).toStdString()));
        const auto answer = d->answer(*conn, QStringLiteral("Abruf fehlgeschlagen: "));
        for (const auto* item : answer->continue_req_or_response_data()) {
            const auto* data = item->response_data();
            const auto* message = data ? data->message_data() : nullptr;
            if (!message || message->type() != imap::IMAPParser::message_data::FETCH || !message->msg_att())
                continue;
            FetchedMail mail;
            mail.sequence = message->number();
            // The message is read where the parser left it, not copied.
            const std::string* raw = nullptr;
            // The items can come in any order, so the body is only remembered here and read after
            // the loop. raw points into answer, which lives until the step ends.
            for (const auto* attribute : message->msg_att()->items()) {
                if (attribute->type() == imap::IMAPParser::msg_att_item::UID && attribute->unique_id())
                    mail.uid = quint32(attribute->unique_id()->value());
                else if (attribute->type() == imap::IMAPParser::msg_att_item::BODY_SECTION &&
                         attribute->nstring())
                    raw = &attribute->nstring()->value();
            }
            static const std::string none;
            // An answer without a body is read as an empty text, so the mail still appears in the
            // list.
            mail.message = MimeReader::read(raw ? *raw : none);
            // The received date was not asked for in this FETCH, so it comes from the identity
            // with the same sequence number. That identity also supplies the UID if the answer had
            // none.
            const auto identity = known.constFind(mail.sequence);
            if (identity != known.cend()) {
                mail.message.received = identity->received;
                if (mail.uid == 0)
                    mail.uid = identity->uid;
            }
            mails << mail;
        }
    });
    return mails;
}

// Does nothing when connect never ran or the connection is gone already, so it can be called in
// either state.
void ImapSession::logout() {
    try {
        if (d->store && d->store->isConnected())
            d->store->disconnect();
    } catch (const std::exception& e) {
        throw ImapError(QStringLiteral("Abmelden fehlgeschlagen: %1").arg(d->clean(e.what())));
    }
}

} // namespace vexo::mail
