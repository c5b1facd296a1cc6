#pragma once

#include <QString>

namespace vexo::platform {

// The folders the program works in. Built once from the operating system at start-up; tests build
// their own from temporary folders so nothing ever touches the real home folder.
struct AppPaths {
    QString appSupport;    // databases, settings files, the forms base folder of an installed program
    QString documents;     // default root of the module folders ("Vexooffice/…")
    QString temp;          // scratch files
    QString executableDir; // folder of the running program
    QString executable;    // the running program's file (what the practice system is told to start)

    static AppPaths fromSystem();
    // All four folders below one root (appSupport, documents, temp, bin); created on demand. The
    // program's file is bin/vexooffice there.
    static AppPaths underRoot(const QString& root);

    QString appSupportFile(const QString& name) const;
};

} // namespace vexo::platform
