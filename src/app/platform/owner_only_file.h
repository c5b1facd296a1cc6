#pragma once

#include <QString>

namespace vexo::platform {

// Who may open the program's database files (users with the password hashes, patients, the mail
// history, the log). One rule for all of them: a file of this workstation alone (in the
// application-support folder) is its owner's alone; a file in a shared practice folder is readable and
// writable by the folder's group, the practice's users on every workstation, and by nobody else.

// Whether path lies directly in folder.
bool isDirectlyIn(const QString& path, const QString& folder);

// Creates path empty, readable and writable by its owner alone, when it does not exist; takes the
// group's and others' rights from an existing one. SQLite takes an empty file as a new database and
// gives its journal the database file's permissions. Call on the worker that opens the file.
void keepToOwner(const QString& path);

// Creates path empty when it does not exist and gives it (when this user owns it) the mode 0660 and
// the group of its folder, whatever the umask. A file another user owns is left as it is. Call on the
// worker that opens the file.
void shareWithFolderGroup(const QString& path);

// keepToOwner for a file directly in localFolder, shareWithFolderGroup for any other.
void applyFileAccess(const QString& path, const QString& localFolder);

} // namespace vexo::platform
