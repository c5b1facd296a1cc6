#pragma once

#include <memory>

#include <QList>
#include <QString>

#include "modules/mail/imap_options.h"
#include "modules/mail/mail_message.h"
#include "platform/async.h"

namespace vexo::mail {

class ImapSession;

// One IMAP connection awaited from the event loop: every call runs the blocking session on the given
// worker thread. Destroying the client closes the connection there. The worker's owner may end it
// first (a check still waiting when the program closes): later calls then fail.
class ImapClient {
public:
    ImapClient(std::weak_ptr<platform::WorkerThread> worker, ImapOptions options);
    ~ImapClient();
    ImapClient(const ImapClient&) = delete;
    ImapClient& operator=(const ImapClient&) = delete;

    QCoro::Task<> connect(QString host, QString user, QString password);
    QCoro::Task<int> select(QString folder);
    QCoro::Task<QList<MailIdentity>> identify(int from, int to);
    QCoro::Task<QList<FetchedMail>> fetch(QList<MailIdentity> wanted);
    QCoro::Task<> logout();

private:
    std::shared_ptr<platform::WorkerThread> worker() const;

    std::weak_ptr<platform::WorkerThread> m_worker;
    std::shared_ptr<ImapSession> m_session;
};

} // namespace vexo::mail
