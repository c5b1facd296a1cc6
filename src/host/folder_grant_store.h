#pragma once

#include <QString>

namespace vexo::platform {
class MethodChannel;
class Preferences;
} // namespace vexo::platform

namespace vexo::host {

// The host's keeper of folder grants: every folder the user chose through the folder picker is
// remembered under its path in the dictionary "sandbox_folder_bookmarks" of the preference store.
// Linux needs no grant to reach a folder again, so a grant is the path itself; the store keeps the
// same shape as on a sandboxed desktop so both read the same preferences.
class FolderGrantStore {
public:
    static constexpr const char* kBookmarksKey = "sandbox_folder_bookmarks";

    explicit FolderGrantStore(platform::Preferences& preferences)
        : m_preferences(preferences) {}

    // Answers the sandbox channel: "rememberFolder" with a text argument.
    void attach(platform::MethodChannel& channel);
    bool rememberFolder(const QString& path);
    // At launch: resolves every stored grant, drops what can't be resolved and writes the store back.
    void restoreGrants();
    QStringList grantedFolders() const;

private:
    platform::Preferences& m_preferences;
};

} // namespace vexo::host
