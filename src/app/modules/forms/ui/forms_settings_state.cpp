/*
 * Keeps three pictures of config.json in step: the parsed file in raw, the typed copies the dialog
 * edits, and the snapshot that tells whether anything is unsaved. Loading fills the typed copies
 * from raw; syncToRaw carries them back, so raw lags behind the edits until it is called.
 * Comparisons with the snapshot go through a synced copy and leave raw alone. Tablet ids are
 * tracked separately, so that tablets dropped since the last write can be found.
 */
#include "modules/forms/ui/forms_settings_state.h"

#include <algorithm>

#include "core/json_file.h"
#include "modules/forms/pdf_form_config.h"
#include "modules/forms/tablet/tablet_address.h"
#include "platform/app_error.h"

namespace vexo::forms::ui {

using json = nlohmann::ordered_json;

// The order matters: the form states are read from raw, and markSaved snapshots what syncToRaw
// would produce from all the typed copies. The snapshot is therefore already normalised, and a
// file that still has tablet_ip does not count as edited right after loading.
void FormsSettingsState::load(FormsConfigLoad loaded, const QStringList& templateKeys) {
    m_loadState = loaded.state;
    m_loadError = loaded.error;
    raw = loaded.config.is_object() ? std::move(loaded.config) : json::object();
    tablets = tablet::TabletDevice::listFrom(raw);
    transferDir = core::jsonText(raw, "tablet_transfer_dir");
    templatesDir = core::jsonText(raw, "pdf_templates_dir");
    markTabletsWritten();
    initFormStates(templateKeys);
    markSaved();
}

void FormsSettingsState::syncToRaw() {
    json list = json::array();
    for (const tablet::TabletDevice& device : tablets)
        list.push_back(device.toJson());
    raw["tablets"] = std::move(list);
    raw.erase("tablet_ip");
    raw.erase("tablet_pairing_id");
    raw["tablet_transfer_dir"] = transferDir.toStdString();
    raw["pdf_templates_dir"] = templatesDir.toStdString();
    for (auto it = formStates.cbegin(); it != formStates.cend(); ++it)
        it.value().writeTo(raw, it.key());
}

// Syncs a copy, which makes this usable from const methods; the cost is a copy of the whole state
// per call.
json FormsSettingsState::edited() const {
    FormsSettingsState synced = *this;
    synced.syncToRaw();
    return std::move(synced.raw);
}

bool FormsSettingsState::hasUnsavedChanges() const {
    // Unordered: a member written at once (a new tablet, the editor's form) may end up in another place.
    return nlohmann::json(edited()) != nlohmann::json(m_saved);
}

// Takes the values from edited(), the same form hasUnsavedChanges compares. With "tablets" passed
// while transferDir is also changed, the tablets stop counting as a change and the folder still
// does.
void FormsSettingsState::markMembersSaved(const QStringList& members) {
    const json now = edited();
    for (const QString& name : members) {
        const std::string member = name.toStdString();
        const auto value = now.find(member);
        if (value == now.end())
            m_saved.erase(member);
        else
            m_saved[member] = *value;
    }
}

void FormsSettingsState::initFormStates(const QStringList& templateKeys) {
    formStates.clear();
    for (const QString& key : templateKeys)
        formStates.insert(key, FormConfigState::fromConfig(raw, key));
}

// With A and B written and A and C listed now, the result is B; C was never written, so it is not
// reported.
QStringList FormsSettingsState::removedTabletIds() const {
    QStringList removed;
    for (const QString& id : m_writtenTabletIds) {
        const bool kept = std::any_of(tablets.cbegin(), tablets.cend(),
                                      [&id](const tablet::TabletDevice& device) { return device.id == id; });
        if (!kept && !removed.contains(id))
            removed << id;
    }
    return removed;
}

void FormsSettingsState::markTabletsWritten() {
    m_writtenTabletIds.clear();
    for (const tablet::TabletDevice& device : tablets)
        if (!device.id.isEmpty())
            m_writtenTabletIds << device.id;
}

// Only addresses are taken over, matched by id: a tablet removed in the dialog is not brought back
// by the file. If an id occurs twice in the file, the later entry wins.
void FormsSettingsState::mergeHeartbeatAddresses(const json& current) {
    if (!current.is_object())
        return;
    const auto list = current.find("tablets");
    if (list == current.end() || !list->is_array())
        return;
    QMap<QString, QString> noted;
    for (const json& element : *list) {
        if (!element.is_object() || !element.contains("id") || !element.contains("ip"))
            continue;
        noted.insert(core::jsonText(element.at("id")), core::jsonText(element.at("ip")));
    }
    for (tablet::TabletDevice& device : tablets) {
        const auto it = noted.constFind(device.id);
        if (it != noted.cend() && tablet::isValidTabletReceiverUrl(*it))
            device.ip = *it;
    }
}

json FormsSettingsState::exportObject(const QStringList& keys) const {
    json out = json::object();
    for (const QString& key : keys) {
        const std::string member = FormConfigState::matchKey(raw, key);
        const auto it = raw.find(member);
        out[member] = it != raw.end() ? *it : json::object();
    }
    return out;
}

// Call syncToRaw first: the form states are all rebuilt from raw at the end, so edits held only in
// them would be lost, even for forms that are not imported. Names the file lacks are skipped.
void FormsSettingsState::importMembers(const json& file, const QStringList& names,
                                       const QStringList& templateKeys) {
    for (const QString& name : names) {
        const auto value = file.find(name.toStdString());
        if (value == file.end())
            continue;
        raw[FormConfigState::matchKey(raw, name)] = *value;
    }
    initFormStates(templateKeys);
}

json parseFormsImport(const QByteArray& read) {
    QByteArray bytes = read;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    std::optional<json> parsed = core::parseJson(bytes);
    if (!parsed)
        throw platform::ConfigurationError(QStringLiteral("Die Datei enthält kein gültiges JSON (UTF-8)."));
    if (!parsed->is_object())
        throw platform::ConfigurationError(QStringLiteral("Die Datei enthält kein JSON-Objekt."));
    // Checked after the object test, so "[]" is reported as not being an object and "{}" as having
    // no forms.
    if (parsed->empty())
        throw platform::ConfigurationError(QStringLiteral("Keine Formulare in Datei gefunden."));
    return std::move(*parsed);
}

} // namespace vexo::forms::ui
