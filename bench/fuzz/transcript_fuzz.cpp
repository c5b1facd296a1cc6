// A transcript file of the phone module's folder, read by the folder listing as it reads every file
// there: parsed, given its message time, turned into a transcript (or skipped with a reason).
#include "fuzz_input.h"
#include "memory_file_layer.h"
#include "modules/phone/transcript.h"
#include "modules/phone/transcript_folder.h"

using namespace vexo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::MemoryFileLayer layer;
    layer.folders = {QStringLiteral("/out"), QStringLiteral("/in")};
    layer.files.insert(QStringLiteral("/out/t.json"), fuzz::bytesOf(data, size));
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0));
    phone::TranscriptFolder::Reads reads;
    const phone::TranscriptFolder::Listing listing =
        phone::TranscriptFolder::list(layer, QStringLiteral("/out"), QStringLiteral("/in"), now, reads);
    for (const phone::Transcript& transcript : listing.transcripts) {
        transcript.getPatientName();
        transcript.getFormattedDateTwoLines();
        transcript.audioBaseName();
        for (const phone::TranscriptNote& note : transcript.notes)
            phone::formatNoteTime(note.timestamp);
    }
    return 0;
}
