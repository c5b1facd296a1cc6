#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include "platform/coro.h"

#include "core/settings_file.h"
#include "modules/varodozed/transcript.h"
#include "modules/varodozed/varodozed_settings.h"
#include "platform/app_paths.h"

namespace vexo::core {
class CoreSettingsController;
class PatientDbController;
} // namespace vexo::core

namespace vexo::varodozed {

// The phone module's state: its settings, the transcripts and which of them were read here.
class VarodozedController : public QObject {
    Q_OBJECT
public:
    explicit VarodozedController(platform::AppPaths paths, QObject* parent = nullptr);

    // Keeps both controllers and loads the settings; failures reach the caller.
    virtual QCoro::Task<> initialize(core::PatientDbController* patientDb,
                                     core::CoreSettingsController* coreSettings);
    // Takes the folders and the interval of the value (the read marks stay the controller's) and
    // writes the settings file; a write failure reaches the caller.
    QCoro::Task<> saveSettings(VarodozedSettings settings);
    // Whether a transcript not done and not yet opened here is assigned to exactly this user.
    bool hasUnreadAssigned(const QString& username) const;

    const VarodozedSettings& settings() const { return m_settings; }
    const QList<Transcript>& transcripts() const { return m_transcripts; }
    bool isInitialized() const { return m_initialized; }

Q_SIGNALS:
    void changed();

protected:
    void setTranscripts(QList<Transcript> transcripts);

private:
    platform::AppPaths m_paths;
    core::SettingsFile<VarodozedSettings> m_file;
    VarodozedSettings m_settings;
    QList<Transcript> m_transcripts;
    QPointer<core::PatientDbController> m_patientDb;
    QPointer<core::CoreSettingsController> m_coreSettings;
    bool m_initialized = false;
};

} // namespace vexo::varodozed
