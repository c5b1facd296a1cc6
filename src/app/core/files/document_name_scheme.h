#pragma once

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

namespace vexo::core::files {

// What a document's file name and its .meta say about it; the organizer and the mail inbox list
// their files by it.
struct DocumentName {
    QString fileName; // with extension
    QString patientId = QStringLiteral("-");
    QString lastName = QStringLiteral("Unbekannt");
    QString firstName;
    QString dob = QStringLiteral("-"); // DD.MM.YYYY from a file name, or what a .meta holds
    QString description;
    QDateTime date;
    bool manuallyRenamed = false; // the user chose the name: shown and handed over unchanged

    bool operator==(const DocumentName&) const = default;
};

// Which parts the shown and exported name carries (each module's four file-name defaults).
struct NameFlags {
    bool lastName = true;
    bool firstName = true;
    bool dob = true;
    bool description = true;
};

// How patient, title and date of a document follow from its file name and its .meta, and the name it
// is shown and exported under. Pure: the caller reads the files.
class DocumentNameScheme {
public:
    struct NameParts {
        QString lastName;
        QString firstName;
        QString dob;
        QString title;
    };

    // The file-name grammar alone: Nachname_Vorname_TT.MM.JJJJ_Titel with its shorter forms.
    static NameParts parseName(const QString& fileName);
    // The record from its name, its .meta object (empty when there is none) and its modification time
    // (invalid when it could not be read: then now).
    static DocumentName parse(const QString& fileName, const nlohmann::ordered_json& meta,
                              const QDateTime& modified);
    // The document date: modification time, overridden by the .meta emailDate, overridden by a
    // "fax-" stamp in the name.
    static QDateTime documentDate(const QString& fileName, const nlohmann::ordered_json& meta,
                                  const QDateTime& modified);
    // The display and export name under the four include flags.
    static QString formatFilename(const DocumentName& file, const NameFlags& flags);
};

} // namespace vexo::core::files
