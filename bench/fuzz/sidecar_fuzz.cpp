// A document's sidecars as the organizer's folder listing reads them: the same bytes as the .meta
// and as the diagnoses .json beside a PDF.
#include "core/files/sidecar_store.h"
#include "fuzz_input.h"
#include "memory_file_layer.h"
#include "modules/documents/vexo_docs_folder_listing.h"

using namespace vexo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzz::bytesOf(data, size);
    fuzz::MemoryFileLayer layer;
    layer.folders = {QStringLiteral("/docs")};
    layer.files.insert(QStringLiteral("/docs/a.pdf"), QByteArray("%PDF-1.4"));
    layer.files.insert(QStringLiteral("/docs/a.pdf.meta"), bytes);
    layer.files.insert(QStringLiteral("/docs/a.json"), bytes);
    documents::DokuFolderListing::Reads reads;
    documents::DokuFolderListing::list(layer, QStringLiteral("/docs"), {}, {QStringLiteral("/docs")}, reads);
    core::files::SidecarStore::readMeta(layer, QStringLiteral("/docs"), QStringLiteral("a.pdf"));
    return 0;
}
