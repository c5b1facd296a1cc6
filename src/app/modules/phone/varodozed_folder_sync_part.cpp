/*
 * Carries the two folder paths between a JSON document and the controller: export reads its
 * settings, and apply goes through saveSettings, so an import also restarts the refresh timer and
 * runs a pass.
 */
#include "modules/phone/varodozed_folder_sync_part.h"

#include "modules/phone/varodozed_controller.h"

namespace vexo::phone {

QCoro::Task<nlohmann::ordered_json> VarodozedFolderSyncPart::exportValues() const {
    const VarodozedSettings& s = m_controller.settings();
    co_return nlohmann::ordered_json{{"input", s.inputAudioDirectory.toStdString()},
                                     {"output", s.outputTextDirectory.toStdString()}};
}

QCoro::Task<bool> VarodozedFolderSyncPart::apply(nlohmann::ordered_json values) {
    const QString input = text(values, "input");
    const QString output = text(values, "output");
    if (input.isEmpty() && output.isEmpty())
        co_return false;
    // The copy brings the current refresh interval along, since saveSettings takes it together
    // with the folders.
    VarodozedSettings settings = m_controller.settings();
    if (!input.isEmpty())
        settings.inputAudioDirectory = input;
    if (!output.isEmpty())
        settings.outputTextDirectory = output;
    // A failed write throws out of the await below, so true is returned only after saving.
    QCoro::Task<> saving = m_controller.saveSettings(settings);
    co_await std::move(saving);
    co_return true;
}

} // namespace vexo::phone
