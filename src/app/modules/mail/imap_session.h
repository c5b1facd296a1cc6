#pragma once

#include <memory>

#include <QList>
#include <QString>

#include "modules/mail/imap_options.h"
#include "modules/mail/mail_message.h"

namespace vexo::mail {

// One IMAP connection over implicit TLS, through vmime. Every call blocks: it runs on a worker thread,
// one call at a time. Failures are thrown as ImapError with a German text that never carries the
// password. No protocol trace is ever taken (LOGIN carries the password).
class ImapSession {
public:
    explicit ImapSession(ImapOptions options);
    ~ImapSession();
    ImapSession(const ImapSession&) = delete;
    ImapSession& operator=(const ImapSession&) = delete;

    // Connects (TLS from the start, certificate checked against the trust store and the host name, or
    // the pinned fingerprint) and logs in.
    void connect(const QString& host, const QString& user, const QString& password);
    // Opens the folder read-only (messages keep their flags); the number of messages in it.
    int select(const QString& folder);
    // UID and INTERNALDATE of the messages with sequence numbers from..to of the selected folder, in the
    // server's order: no body is fetched.
    QList<MailIdentity> identify(int from, int to);
    // The given messages of the selected folder in full, in the server's order, read with BODY.PEEK[]
    // so that no \Seen flag is set; each with its UID and received date from its identity.
    QList<FetchedMail> fetch(const QList<MailIdentity>& mails);
    void logout();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace vexo::mail
