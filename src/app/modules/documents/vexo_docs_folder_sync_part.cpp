/*
 * Passes the three folder paths of the documents settings out as JSON and takes them back, reading
 * and saving through the controller in both directions, so nothing is held here.
 */
#include "modules/documents/vexo_docs_folder_sync_part.h"

#include "modules/documents/vexo_docs_controller.h"

namespace vexo::documents {

QCoro::Task<nlohmann::ordered_json> VexoDocsFolderSyncPart::exportValues() const {
    const VexoDocsSettings& s = m_controller.settings();
    co_return nlohmann::ordered_json{{"arzt", s.arztFolder.toStdString()},
                                     {"personal", s.personalFolder.toStdString()},
                                     {"pvs", s.pvsFolder.toStdString()}};
}

QCoro::Task<bool> VexoDocsFolderSyncPart::apply(nlohmann::ordered_json values) {
    const QString arzt = text(values, "arzt");
    const QString personal = text(values, "personal");
    const QString pvs = text(values, "pvs");
    if (arzt.isEmpty() && personal.isEmpty() && pvs.isEmpty())
        co_return false;
    // Starts from a copy of the current settings, so everything besides the folders goes into
    // saveSettings() unchanged. With only "pvs" filled, the two other folders keep their values
    // and one changed path is saved.
    VexoDocsSettings settings = m_controller.settings();
    if (!arzt.isEmpty())
        settings.arztFolder = arzt;
    if (!personal.isEmpty())
        settings.personalFolder = personal;
    if (!pvs.isEmpty())
        settings.pvsFolder = pvs;
    QCoro::Task<> saving = m_controller.saveSettings(settings);
    co_await std::move(saving);
    co_return true;
}

} // namespace vexo::documents
