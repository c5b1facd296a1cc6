#pragma once

#include <QString>

namespace vexo::platform {

// The databases of this workstation alone (password hashes, patients, the log in the application-support
// folder) are readable by their owner only. A file in a shared practice folder keeps what the folder's
// permissions give, so the other workstations can open it.

// Whether path lies directly in folder.
bool isDirectlyIn(const QString& path, const QString& folder);

// Creates path empty, readable and writable by its owner alone, when it does not exist; takes the
// group's and others' rights from an existing one. SQLite takes an empty file as a new database and
// gives its journal the database file's permissions. Call on the worker that opens the file.
void keepToOwner(const QString& path);

} // namespace vexo::platform
