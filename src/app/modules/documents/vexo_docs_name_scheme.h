#pragma once

#include "core/files/document_name_scheme.h"
#include "modules/documents/vexo_docs_file.h"
#include "modules/documents/vexo_docs_settings.h"

namespace vexo::documents {

// The organizer's use of the shared document name scheme: its records and its four name defaults.
class DokuNameScheme : public core::files::DocumentNameScheme {
public:
    // The document record; diagnoses are left to the listing.
    static DokuFile parse(const QString& fileName, const nlohmann::ordered_json& meta,
                          const QDateTime& modified) {
        DokuFile file;
        static_cast<core::files::DocumentName&>(file) = DocumentNameScheme::parse(fileName, meta, modified);
        return file;
    }
    static QString formatFilename(const DokuFile& file, const VexoDocsSettings& settings) {
        return DocumentNameScheme::formatFilename(
            file, core::files::NameFlags{settings.defaultIncludeLastName, settings.defaultIncludeFirstName,
                                         settings.defaultIncludeDob, settings.defaultIncludeDesc});
    }
};

} // namespace vexo::documents
