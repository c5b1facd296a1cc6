/*
 * Maps error numbers of refused writes to two German messages, one for a full disk and one for
 * missing rights. Both entry points share these texts, and an empty result tells the caller, such
 * as errorTextOf, to keep its own error text.
 */
#include "platform/write_refusal.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

namespace vexo::platform {

namespace {

QString noSpaceText(const QString& folder) {
    return QStringLiteral("Kein Speicherplatz mehr frei im Ordner '%1'. Bitte Platz schaffen und erneut "
                          "versuchen.")
        .arg(QDir::toNativeSeparators(folder));
}

QString readOnlyText(const QString& folder) {
    return QStringLiteral("Der Ordner '%1' ist schreibgeschützt oder für diesen Benutzer nicht beschreibbar.")
        .arg(QDir::toNativeSeparators(folder));
}

// SQLite's primary result codes; the extended ones carry them in their low byte.
constexpr int kSqlitePerm = 3;
constexpr int kSqliteReadOnly = 8;
constexpr int kSqliteFull = 13;

} // namespace

QString writeRefusalText(const QString& folder, int errorNumber) {
    switch (errorNumber) {
    case ENOSPC:
    case EDQUOT:
        return noSpaceText(folder);
    case EROFS:
    case EACCES:
    case EPERM:
        return readOnlyText(folder);
    default:
        return {};
    }
}

QString sqliteRefusalText(const QString& databasePath, int resultCode) {
    // The message names the folder, so the file name is cut off and a relative path made absolute.
    const QString folder = QFileInfo(databasePath).absolutePath();
    // An extended code such as 264 (8 + 256) is reduced to 8, read-only.
    switch (resultCode & 0xff) {
    case kSqliteFull:
        return noSpaceText(folder);
    case kSqliteReadOnly:
    case kSqlitePerm:
        return readOnlyText(folder);
    // A native error code that is no number reaches here as 0 from errorTextOf.
    default:
        return {};
    }
}

} // namespace vexo::platform
