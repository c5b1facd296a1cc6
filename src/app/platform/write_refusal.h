#pragma once

#include <QString>

namespace vexo::platform {

// A write that the file system refused for lack of room or of rights reads the same wherever the program
// writes (files, databases, the log), in German and naming the folder; the system's own words ("No space
// left on device", "database or disk is full") tell a practice nothing.

// The text for errno-style numbers (ENOSPC, EDQUOT, EROFS, EACCES, EPERM); empty for any other cause.
QString writeRefusalText(const QString& folder, int errorNumber);

// The same for an SQLite result code (full, read-only, no permission) of the database file at path.
QString sqliteRefusalText(const QString& databasePath, int resultCode);

} // namespace vexo::platform
