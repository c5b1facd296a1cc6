#pragma once

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>

#include "core/logger.h"
#include "modules/mail/mail_hand_over.h"
#include "modules/mail/vexo_mail_controller.h"
#include "platform/app_error.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/file_worker.h"
#include "support/fakes.h"
#include "support/run_sync.h"

namespace vexo::test {

// What the module hands its controller, made for a test: a file worker and the system clock of its own,
// unless the test puts in others.
struct MailTestServices {
    std::shared_ptr<platform::FileWorker> files = std::make_shared<platform::FileWorker>();
    std::shared_ptr<const platform::Clock> clock = std::make_shared<platform::SystemClock>();
};

// A file opener that only records what it was asked, for a controller the test hands none. A base of
// the controller below, so it is there before the controller takes it.
struct RecordingMailOpener {
    FakeUrlLauncher ownOpener;
};

// The controller (not initialised) on such services, writing to log (the test's, LoggedTest::logger);
// opener none: a recording one of its own.
class TestMailController : private RecordingMailOpener, public mail::VexoMailController {
public:
    TestMailController(const platform::AppPaths& paths, core::SecretStore& secrets, core::Logger log,
                       mail::ImapOptions options = {}, platform::UrlLauncher* opener = nullptr,
                       MailTestServices services = {})
        : VexoMailController(paths, secrets, std::move(services.files), std::move(services.clock),
                             std::move(log), opener ? *opener : ownOpener, nullptr,
                             mail::EmailHistoryTimings{}, std::move(options)) {}
};

inline std::unique_ptr<mail::VexoMailController> mailController(const platform::AppPaths& paths,
                                                                core::SecretStore& secrets, core::Logger log,
                                                                mail::ImapOptions options = {},
                                                                platform::UrlLauncher* opener = nullptr,
                                                                MailTestServices services = {}) {
    return std::make_unique<TestMailController>(paths, secrets, std::move(log), std::move(options), opener,
                                                std::move(services));
}

// The practice-system side of a hand-over: records what it was given, or fails when told to.
class RecordingHandOver final : public mail::MailHandOver {
public:
    QCoro::Task<> writeGdt(mail::HandOverDocument document, QString patientId, QString) override {
        return write(std::move(document), std::move(patientId));
    }
    QCoro::Task<> writeFhir(mail::HandOverDocument document, QString patientId, QString) override {
        return write(std::move(document), std::move(patientId));
    }
    // "file name=patient id" of every document taken, in order.
    QStringList written() const {
        QStringList lines;
        for (qsizetype i = 0; i < documents.size(); ++i)
            lines << QFileInfo(documents[i].sourcePath).fileName() + QLatin1Char('=') + patients[i];
        return lines;
    }
    QList<mail::HandOverDocument> documents;
    QStringList patients;
    bool fail = false;

private:
    QCoro::Task<> write(mail::HandOverDocument document, QString patientId) {
        if (fail)
            throw platform::HttpError("Dokument konnte nicht geschrieben werden (HTTP 500).");
        // The source is still there while the practice system takes it.
        EXPECT_TRUE(QFile::exists(document.sourcePath));
        documents << document;
        patients << patientId;
        co_return;
    }
};

// A downloaded document in the inbox folder with its .meta sidecar.
inline void putInboxFile(const QString& inbox, const QString& name, const QByteArray& meta = "{}") {
    QDir().mkpath(inbox);
    QFile file(inbox + "/" + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%PDF");
    QFile sidecar(inbox + "/" + name + ".meta");
    ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly));
    sidecar.write(meta);
}

// A mail without attachments recorded in the download history under this key.
inline void recordMail(mail::VexoMailController& controller, const QString& inbox, const QString& key,
                       const QDateTime& date = {}) {
    mail::EmailAccount account;
    account.emailUser = "empfang";
    mail::MailMessage message;
    message.received = date;
    test::runSync(
        controller.processMessage(account, mail::EmailFolderConfig{"INBOX", inbox, ""}, key, message));
}

} // namespace vexo::test
