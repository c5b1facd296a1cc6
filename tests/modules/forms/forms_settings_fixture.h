/*
 * Gives tests a forms settings dialog that works on real files in a temp folder. A test calls
 * start with the bytes of config.json, which builds the controller and opens the dialog, then
 * reaches widgets through find and reads the saved file back through configJson. Calling open
 * again shows what a fresh dialog makes of the current file.
 */
#pragma once

#include <QDialog>
#include <QFile>

#include <chrono>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/ui/shell/message_bar.h"
#include "modules/forms/forms_test_files.h"
#include "modules/forms/ui/forms_settings_dialog.h"
#include "modules/forms/vexoforms_controller.h"
#include "platform/clock.h"
#include "platform/file_worker.h"
#include "platform/network_interfaces.h"
#include "support/fakes.h"
#include "support/recording_log_sink.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

// The forms settings dialog over a config.json and two templates in a temp folder.
namespace vexo::forms::ui {

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class FormsSettingsDialogTest : public test::LoggedTest {
protected:
    QString under(const QString& rel) const { return m_paths.root() + QLatin1Char('/') + rel; }
    QString configFile() const { return under("share/config.json"); }

    // The templates, config.json and the config path must be in place before initialize, and the
    // tablet services are set before it too. The callback reads m_settings on each call, so later
    // changes to that member reach the controller.
    void start(const QByteArray& config) {
        using namespace std::chrono_literals;
        using test_files::writeFile;
        writeFile(under("vorlagen/Anamnese.pdf"), "%PDF-");
        writeFile(under("vorlagen/Herz-Kreislauf_Bogen.pdf"), "%PDF-");
        writeFile(configFile(), config);
        m_settings.vexoformsConfigPath = under("share");
        m_controller = std::make_unique<VexoformsController>(
            m_paths.paths(), [this]() { return m_settings; }, m_files,
            std::make_shared<platform::SystemClock>(), logger("Vexoforms"), 60000ms);
        m_controller->tablets().setServices(
            {&m_secrets, std::make_shared<platform::SystemNetworkInterfaces>(), {}});
        test::runSync(m_controller->initialize());
        open();
    }
    // A new dialog on the current config.json.
    void open() {
        // The old dialog is destroyed first. Assigning the new one directly would construct it
        // while the old one was still alive on the same controller.
        m_dialog.reset();
        core::AppContext context{logger(core::kSystemModule)};
        context.dialogs = &m_dialogs;
        m_dialog = std::make_unique<FormsSettingsDialog>(*m_controller, context, m_processes,
                                                         core::Logger(QStringLiteral("Vexoforms"), m_log));
        // An empty printer list keeps the tests independent of the printers installed on the
        // machine.
        m_dialog->setPrinterSource([]() -> QCoro::Task<QStringList> { co_return QStringList{}; });
        ASSERT_TRUE(test::waitUntil([this]() { return !m_dialog->isLoading(); }));
    }
    // A missing widget is reported by its name and returned as nullptr. ASSERT_NE is no option
    // here, because it returns without a value and so works only in void functions.
    template <typename T = QPushButton> T* find(const QString& name) {
        T* widget = m_dialog->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }
    QString message() { return find<core::ui::shell::MessageBar>("formsSettingsMessage")->text(); }
    nlohmann::ordered_json configJson() {
        return nlohmann::ordered_json::parse(readFile(configFile()).toStdString());
    }

    FormsCoreSettings m_settings;
    std::shared_ptr<platform::FileWorker> m_files = std::make_shared<platform::FileWorker>();
    std::shared_ptr<test::RecordingLogSink> m_log = std::make_shared<test::RecordingLogSink>();
    test::MemorySecretStore m_secrets;
    test::FakeDialogService m_dialogs;
    test::FakeProcessRunner m_processes;
    // Declared before the dialog, so it is destroyed after it: the dialog works on this
    // controller.
    std::unique_ptr<VexoformsController> m_controller;
    std::unique_ptr<FormsSettingsDialog> m_dialog;
};

} // namespace vexo::forms::ui
