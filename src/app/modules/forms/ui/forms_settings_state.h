#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "modules/forms/forms_config_file.h"
#include "modules/forms/tablet/tablet_device.h"
#include "modules/forms/ui/form_config_state.h"

namespace vexo::forms::ui {

// What the forms settings dialog edits, apart from its widgets: config.json as loaded, the tablet
// list, the two folders and the per-form states. Every write of config.json writes `raw`, so keys
// the dialog does not know survive.
class FormsSettingsState {
public:
    // Takes a loaded file; the template keys name the forms that get a state. What it holds then
    // counts as saved.
    void load(FormsConfigLoad loaded, const QStringList& templateKeys);
    // Writing is allowed unless the file failed to load (its content would be lost).
    bool canWrite() const { return m_loadState != FormsConfigLoad::State::Failed; }
    QString loadError() const { return m_loadError; }

    // Copies tablets, folders and form states into raw; drops the older single-tablet keys.
    void syncToRaw();
    // Rebuilds the form states from raw (after loading and after an import).
    void initFormStates(const QStringList& templateKeys);

    // Pairing ids of tablets that were in the list last written or loaded and are gone now; after
    // a successful write the caller deletes their secrets and calls markTabletsWritten.
    QStringList removedTabletIds() const;
    void markTabletsWritten();

    // Whether the edits differ from what was last loaded or saved: compared by content, so an edit
    // undone by hand and a member written at once in another place are no change.
    bool hasUnsavedChanges() const;
    // The whole file was written as the state holds it now.
    void markSaved() { m_saved = edited(); }
    // These members of raw were written as they are now; the other edits stay unsaved.
    void markMembersSaved(const QStringList& members);

    // Valid addresses that heartbeats wrote into the file meanwhile replace the dialog's ones.
    void mergeHeartbeatAddresses(const nlohmann::ordered_json& current);

    // The export file's object: each chosen key under the name raw spells it, {} when missing.
    // Call after syncToRaw.
    nlohmann::ordered_json exportObject(const QStringList& keys) const;
    // Replaces the chosen members of raw with the file's values (matched ignoring case), whole.
    void importMembers(const nlohmann::ordered_json& file, const QStringList& names,
                       const QStringList& templateKeys);

    nlohmann::ordered_json raw = nlohmann::ordered_json::object();
    QList<tablet::TabletDevice> tablets;
    QString transferDir;
    QString templatesDir;
    QMap<QString, FormConfigState> formStates;

private:
    // raw as syncToRaw would leave it, raw itself untouched.
    nlohmann::ordered_json edited() const;

    nlohmann::ordered_json m_saved = nlohmann::ordered_json::object();
    FormsConfigLoad::State m_loadState = FormsConfigLoad::State::Missing;
    QString m_loadError;
    QStringList m_writtenTabletIds;
};

// Parses an import file: UTF-8 with an optional byte-order mark, a JSON object with at least one
// member; throws platform::ConfigurationError with the reason otherwise.
nlohmann::ordered_json parseFormsImport(const QByteArray& bytes);

} // namespace vexo::forms::ui
