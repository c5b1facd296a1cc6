#pragma once

#include <QString>
#include <QStringList>

#include "core/files/sidecar_store.h"

namespace vexo::platform {
class FileLayer;
}

namespace vexo::core::files {

// Moves or renames a document together with its sidecars so that an interruption at any point (a
// failed copy, the program killed) leaves each document with its sidecars exactly once, in one
// folder. Before the first file is touched, an intent naming the move is written and flushed beside
// the document (N.moving, which no listing shows). While the document still lies in its folder the
// move is taken back; once it has left, the sidecars follow. Whoever meets an intent (the next
// move of that document, the next listing of the folder, the next start) settles it that way. All
// calls touch files and run on a platform::FileWorker.
//
// The folders the intents lie in can be written by others (a share, a scanner's folder), so an intent
// is followed only when it names a move the program itself could have started: the document and its
// new name plain names, the intent beside the document, the target one of the folders the caller moves
// between (links resolved). Any other intent is set aside unread (hidden under another name) and named
// in a log line; nothing else is touched.
class DocumentMove {
public:
    enum class Sidecars {
        Move, // they travel with the document
        Drop  // they are deleted (a document handed on to a folder that keeps none)
    };

    static QString intentName(const QString& fileName) { return fileName + QStringLiteral(".moving"); }
    static bool isIntent(const QString& name) { return name.endsWith(QLatin1String(".moving")); }

    // Moves fromName in fromFolder to toName in toFolder (a rename when the folders are the same); the
    // target name must be free. Throws platform::StorageError; the move is then taken back or
    // completed as far as the files allow, and what remains is settled by the next recover(). An intent
    // left beside the document that names another target is left for recover() (the move is refused).
    static void move(const platform::FileLayer& files, const QString& fromFolder, const QString& fromName,
                     const QString& toFolder, const QString& toName, Sidecars sidecars,
                     SidecarStore::Set set = SidecarStore::Set::Document);

    // Deletes the document (when it is there) and its sidecars. Empty when done, else why, in the
    // program's words (a read-only share is named).
    static QString remove(const platform::FileLayer& files, const QString& folder, const QString& fileName,
                          SidecarStore::Set set = SidecarStore::Set::Document);

    struct Recovery {
        // The documents whose move could not be settled yet; their intents stay for the next try.
        QStringList unsettled;
        // A log line for each intent that names no move of the program's, set aside untouched.
        QStringList setAside;
    };
    // Settles every intent among names (the files of folder). moveFolders: the folders the caller moves
    // documents between (folder among them); an intent whose target is none of them is set aside.
    static Recovery recover(const platform::FileLayer& files, const QString& folder, const QStringList& names,
                            const QStringList& moveFolders);
    // The same for a folder that has not been listed yet (at start).
    static Recovery recover(const platform::FileLayer& files, const QString& folder,
                            const QStringList& moveFolders);
};

} // namespace vexo::core::files
