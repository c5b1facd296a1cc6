#pragma once

#include <QString>

namespace vexo::platform {

// A unique temporary name beside the target, in the same folder, so that a rename into place never
// crosses file systems.
QString temporarySibling(const QString& target);

// Copies a file under a temporary name next to its target and renames it into place: a half-written
// copy never carries the real name. False (and nothing left behind) on failure.
bool copyFileIntoPlace(const QString& from, const QString& to);

// A program started from its build tree (a folder above it holds CMakeCache.txt), not an installed one.
bool isBuildTreeRun(const QString& executableDir);

} // namespace vexo::platform
