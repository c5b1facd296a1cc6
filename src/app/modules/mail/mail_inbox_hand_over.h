#pragma once

#include <memory>

#include <QObject>
#include <QString>

#include "platform/coro.h"

#include "modules/mail/email_file.h"

namespace vexo::platform {
class FileWorker;
}

namespace vexo::mail {

class MailActivityLog;
class MailHandOver;
class MailInboxFiles;
class MailSettingsStore;
struct VexoMailSettings;

// Hands a listed inbox file to the practice system and, once it is written there, takes the file and its
// sidecars out of the inbox.
class MailInboxHandOver : public QObject {
public:
    enum class Target { Gdt, Fhir };

    MailInboxHandOver(MailInboxFiles& inbox, const MailSettingsStore& settings, MailActivityLog& activity,
                      std::shared_ptr<platform::FileWorker> files, QObject* parent = nullptr);

    // The practice system's side; without one every hand-over answers false.
    void setWriter(MailHandOver* writer) { m_writer = writer; }

    // The name a file is shown and handed over under: the documents' name rules with the four name
    // switches of the mail settings. On any thread.
    static QString formatFilename(const EmailFile& file, const VexoMailSettings& settings);

    // False when the file is not listed or the write failed (the file then stays).
    QCoro::Task<bool> handOver(QString name, QString patientId, QString user, Target target);

private:
    MailInboxFiles& m_inbox;
    const MailSettingsStore& m_settings;
    MailActivityLog& m_activity;
    std::shared_ptr<platform::FileWorker> m_fileWorker;
    MailHandOver* m_writer = nullptr;
};

} // namespace vexo::mail
