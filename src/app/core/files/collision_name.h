#pragma once

#include <QString>

namespace vexo::platform {
class FileLayer;
}

namespace vexo::core::files {

// The k-th stand-in for a taken name: one trailing "_<digits>" of the base is dropped, then "_k" and the
// extension follow (Brief.pdf -> Brief_2.pdf, Befund_3.pdf -> Befund_1.pdf).
QString collisionName(const QString& name, int k);

// name when no file of that name lies in folder, else the first free collisionName. Runs on a
// platform::FileWorker (it looks at the folder).
QString freeName(const platform::FileLayer& files, const QString& folder, const QString& name);

} // namespace vexo::core::files
