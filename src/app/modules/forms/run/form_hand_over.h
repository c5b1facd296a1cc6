#pragma once

#include "core/logger.h"
#include "modules/forms/pdf_form_config.h"
#include "modules/forms/run/form_run_context.h"
#include "modules/forms/run/form_run_timings.h"
#include "platform/coro.h"

#include <QString>

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

namespace vexo::core {
class SecretStore;
}

namespace vexo::platform {
class FileWorker;
class NetworkInterfaces;
class UrlLauncher;
} // namespace vexo::platform

namespace vexo::forms::tablet {
class PendingTabletJob;
class TabletJobs;
} // namespace vexo::forms::tablet

namespace vexo::forms::run {

// The middle stage of a form run: gets the filled form in the working file completed on the chosen
// tablet, through the shared transfer folder or in this computer's PDF viewer, and leaves the
// completed form in the same working file. Tablet problems fall back to the viewer with a message.
class FormHandOver {
public:
    struct Job {
        nlohmann::ordered_json rawConfig; // the whole config.json
        PdfFormConfig formConfig;         // with its display name defaulted
        QString workingFile;
        int callbackPort = 0;
        bool testMode = false; // no patient: the completed form is shown on this computer as well
        std::shared_ptr<FormRunContext> context;
        std::shared_ptr<const bool> cancelled; // set once the user cancelled; none: never
        bool pcOnly = false;                   // no tablet, no shared transfer folder
        std::optional<QString> tabletId;       // the chosen tablet
    };

    // The tablet a run would use: address, pairing id and name.
    struct TabletChoice {
        QString address;
        QString pairingId;
        QString name;
    };

    // secrets holds the tablets' pairing secrets; without one no tablet is used.
    FormHandOver(tablet::TabletJobs& tablets, core::SecretStore* secrets,
                 std::shared_ptr<const platform::NetworkInterfaces> interfaces,
                 std::shared_ptr<platform::UrlLauncher> opener, std::shared_ptr<platform::FileWorker> files,
                 FormRunTimings timings, core::Logger log);

    // True when the completed form is in the working file; false when the job ended without one
    // (cancelled, or the shared folder did not answer in time). Raises a failing secure-store read,
    // a tablet address that is not a URL, and a viewer wait that fails.
    QCoro::Task<bool> run(Job job);

    // Opens the file in the desktop's viewer and waits until it was saved there and is stable, it is
    // gone, the job was cancelled or the looks ran out. Without a viewer it raises a ConfigurationError
    // that begins with `lead` (by default that the form could not be opened here).
    QCoro::Task<> waitForLocalPdf(Job job, QString file, QString lead = {});

    // The tablet entry of config.json for the chosen id (the list `tablets`, else the older single
    // tablet); nothing when there is none.
    static std::optional<TabletChoice> findTablet(const nlohmann::ordered_json& config,
                                                  const QString& tabletId);
    // "http://" put in front unless it starts with "http", one trailing "/" removed, "/process" added.
    static QString processUrl(const QString& address);

private:
    enum class TabletOutcome { Completed, Nothing, Failed };

    QCoro::Task<bool> tabletRoad(Job job, TabletChoice tablet, QString secret);
    QCoro::Task<TabletOutcome> sendAndWait(const Job& job, const TabletChoice& tablet, const QString& secret,
                                           const QString& jobId,
                                           std::shared_ptr<tablet::PendingTabletJob> pending,
                                           QString* failure);
    QCoro::Task<bool> sharedFolderRoad(Job job, QString folder);
    QCoro::Task<bool> viewerRoad(Job job);
    // The viewer wait, then whether the run goes on.
    QCoro::Task<bool> viewerWaitThenGoOn(Job job, QString file, QString lead = {});
    QString callbackHost() const;
    static bool cancelled(const Job& job);
    static void say(const Job& job, const QString& text,
                    FormRunContext::Tone tone = FormRunContext::Tone::Neutral, int milliseconds = 4000);

    tablet::TabletJobs& m_tablets;
    core::SecretStore* m_secrets;
    std::shared_ptr<const platform::NetworkInterfaces> m_interfaces;
    std::shared_ptr<platform::UrlLauncher> m_opener;
    std::shared_ptr<platform::FileWorker> m_files;
    const FormRunTimings m_timings;
    const core::Logger m_log;
};

} // namespace vexo::forms::run
