#pragma once

#include <QString>

namespace vexo::platform {
class FileLayer;
}

namespace vexo::phone {

// The transcription pipeline's own SQLite table verarbeitete_dateien (column dateiname): the rows of a
// transcript that is gone are removed, so the pipeline does not take it for processed forever.
class PipelineTable {
public:
    // On the file worker: deletes the rows named after the transcript id or the audio base name.
    // Does nothing unless dbPath names an existing file (a folder does not count); false then.
    // Throws platform::StorageError when the database cannot be opened or changed.
    static bool removeRows(const platform::FileLayer& files, const QString& dbPath,
                           const QString& transcriptId, const QString& audioBaseName);
};

} // namespace vexo::phone
