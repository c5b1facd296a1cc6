#pragma once

#include <functional>

#include <QString>
#include <QStringList>

namespace vexo::platform {
class FileLayer;
}

namespace vexo::core::files {

// The k-th stand-in for a taken name: one trailing "_<digits>" of the base is dropped, then "_k" and the
// extension follow (Brief.pdf -> Brief_2.pdf, Befund_3.pdf -> Befund_1.pdf).
QString collisionName(const QString& name, int k);

// name when no file of that name lies in folder, else the first free collisionName. A name counts as
// taken also when one of its sidecars (name + each suffix, such as ".meta") lies there. Runs on a
// worker thread (it looks at the folder).
QString freeName(const platform::FileLayer& files, const QString& folder, const QString& name,
                 const QStringList& sidecarSuffixes = {});

// name cut to at most maxBytes of UTF-8, its last extension kept and no character split; unchanged when it
// fits. A name whose extension alone does not fit is cut at its end.
QString fitName(const QString& name, int maxBytes);

// The k-th stand-in for a taken name of a new download: "_k" follows the whole base, so a sender's own
// numbered names never meet it (Befund_0.pdf -> Befund_0_1.pdf). The base is cut so that the result
// stays within maxBytes.
QString downloadCollisionName(const QString& name, int k, int maxBytes);

// name when neither it nor one of its sidecars lies in folder and taken does not claim it, else the first
// free downloadCollisionName. nextNumber, when given, is where the search for the same name ended
// before (numbers below it are taken): the search goes on from there and leaves it after the number
// it chose, so that many files of one name cost one look each, not one per file before them. Runs on
// a worker thread (it looks at the folder).
QString freeDownloadName(const platform::FileLayer& files, const QString& folder, const QString& name,
                         const QStringList& sidecarSuffixes, int maxBytes,
                         const std::function<bool(const QString&)>& taken = {}, int* nextNumber = nullptr);

} // namespace vexo::core::files
