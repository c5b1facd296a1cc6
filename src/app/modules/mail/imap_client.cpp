/*
 * Lets the blocking ImapSession be awaited: each call packs its arguments and a share of the
 * session into a job, has the worker thread run it and resumes with the result. The caller keeps
 * the order the session needs: connect, then select, then identify and fetch.
 */
#include "modules/mail/imap_client.h"

#include "modules/mail/imap_error.h"
#include "modules/mail/imap_session.h"

namespace vexo::mail {

ImapClient::ImapClient(std::weak_ptr<platform::WorkerThread> worker, ImapOptions options)
    : m_worker(std::move(worker))
    , m_session(std::make_shared<ImapSession>(std::move(options))) {}

ImapClient::~ImapClient() {
    // The session's last owner is a job on the worker: its sockets close on the thread that used them.
    // Without the worker nothing else touches the session any more.
    if (const auto thread = m_worker.lock())
        thread->post([session = std::move(m_session)]() mutable { session.reset(); });
}

// Turns a worker that has ended into an ImapError, which the caller gets when it awaits the call.
// The methods use the pointer only in the statement that starts the job, so a waiting client does
// not itself keep the thread alive.
std::shared_ptr<platform::WorkerThread> ImapClient::worker() const {
    auto thread = m_worker.lock();
    if (!thread)
        throw ImapError(QStringLiteral("Die Verbindung zum Mailserver wurde beendet."));
    return thread;
}

QCoro::Task<> ImapClient::connect(QString host, QString user, QString password) {
    // The job holds its own copies of the strings and its own share of the session, so they last
    // until it has run even if the client is destroyed first.
    auto job = [session = m_session, host, user, password]() {
        session->connect(host, user, password);
    };
    QCoro::Task<> running = worker()->run(std::move(job));
    co_await std::move(running);
}

QCoro::Task<int> ImapClient::select(QString folder) {
    auto job = [session = m_session, folder]() {
        return session->select(folder);
    };
    QCoro::Task<int> running = worker()->run(std::move(job));
    const int count = co_await std::move(running);
    co_return count;
}

QCoro::Task<QList<MailIdentity>> ImapClient::identify(int from, int to) {
    auto job = [session = m_session, from, to]() {
        return session->identify(from, to);
    };
    QCoro::Task<QList<MailIdentity>> running = worker()->run(std::move(job));
    QList<MailIdentity> identities = co_await std::move(running);
    co_return identities;
}

QCoro::Task<QList<FetchedMail>> ImapClient::fetch(QList<MailIdentity> wanted) {
    auto job = [session = m_session, wanted = std::move(wanted)]() {
        return session->fetch(wanted);
    };
    QCoro::Task<QList<FetchedMail>> running = worker()->run(std::move(job));
    QList<FetchedMail> mails = co_await std::move(running);
    co_return mails;
}

QCoro::Task<> ImapClient::logout() {
    auto job = [session = m_session]() {
        session->logout();
    };
    QCoro::Task<> running = worker()->run(std::move(job));
    co_await std::move(running);
}

} // namespace vexo::mail
