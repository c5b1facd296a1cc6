#pragma once

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include "modules/vivevurududer/doku_file.h"
#include "modules/vivevurududer/vexo_docs_settings.h"

namespace vexo::docs {

// How patient, title and date of a document follow from its file name and its .meta, and the name it
// is shown and exported under. Pure: the caller reads the files.
class DokuNameScheme {
public:
    struct NameParts {
        QString lastName;
        QString firstName;
        QString dob;
        QString title;
    };

    // The file-name grammar alone: Nachname_Vorname_TT.MM.JJJJ_Titel with its shorter forms.
    static NameParts parseName(const QString& fileName);
    // The document record from its name, its .meta object (empty when there is none) and its
    // modification time (invalid when it could not be read: then now). Diagnoses are left to the listing.
    static DokuFile parse(const QString& fileName, const nlohmann::ordered_json& meta,
                          const QDateTime& modified);
    // The document date: modification time, overridden by the .meta emailDate, overridden by a
    // "fax-" stamp in the name.
    static QDateTime documentDate(const QString& fileName, const nlohmann::ordered_json& meta,
                                  const QDateTime& modified);
    // The display and export name under the four include flags of the settings.
    static QString formatFilename(const DokuFile& file, const VexoDocsSettings& settings);
    // A JSON value read where text is expected: strings as they are, null as empty, others in text form.
    static QString jsonText(const nlohmann::ordered_json& value);
};

} // namespace vexo::docs
