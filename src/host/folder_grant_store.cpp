/*
 * Keeps the chosen folders as a path-to-bytes dictionary in the preferences, reading the whole
 * dictionary and writing it back at each change; nothing is cached here.
 */
#include "folder_grant_store.h"

#include <QVariantMap>

#include "platform/host_channel.h"
#include "platform/preferences.h"

namespace vexo::host {

namespace {
QVariantMap readStore(const platform::Preferences& prefs) {
    const QVariant v = prefs.value(QString::fromLatin1(FolderGrantStore::kBookmarksKey));
    // Anything but a dictionary counts as an empty store and is replaced at the next write.
    return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap{};
}
} // namespace

void FolderGrantStore::attach(platform::MethodChannel& channel) {
    channel.setHostHandler([this](const QString& method, const QVariant& argument) -> QVariant {
        // A known method with an argument that is not text gets the same answer as an unknown
        // method.
        if (method != QLatin1String("rememberFolder") || argument.typeId() != QMetaType::QString)
            throw platform::NotImplementedError();
        return rememberFolder(argument.toString());
    });
}

bool FolderGrantStore::rememberFolder(const QString& path) {
    if (path.isEmpty())
        return false;
    QVariantMap store = readStore(m_preferences);
    // insert() replaces the value of an existing key, so a folder chosen twice stays one entry.
    store.insert(path, path.toUtf8());
    m_preferences.setValue(QString::fromLatin1(kBookmarksKey), store);
    return true;
}

void FolderGrantStore::restoreGrants() {
    const QVariantMap stored = readStore(m_preferences);
    QVariantMap kept;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        const QByteArray grant = it.value().toByteArray();
        // The type is tested too, because toByteArray() would also turn a stored text into bytes.
        if (it.value().typeId() == QMetaType::QByteArray && !grant.isEmpty())
            kept.insert(it.key(), grant);
    }
    // Written even when nothing was dropped, which also replaces an unusable value with an empty
    // dictionary.
    m_preferences.setValue(QString::fromLatin1(kBookmarksKey), kept);
}

QStringList FolderGrantStore::grantedFolders() const {
    return readStore(m_preferences).keys();
}

} // namespace vexo::host
