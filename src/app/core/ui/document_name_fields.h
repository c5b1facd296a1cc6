#pragma once

#include <QList>
#include <QString>

#include <array>

#include <nlohmann/json.hpp>

class QLabel;
class QLineEdit;
class QVBoxLayout;

// The parts a document of the organizer or the mail inbox is renamed by.
namespace vexo::core::ui::documents {

// Last name, first name, birth date and title of a document.
struct DocumentNameValues {
    QString lastName;
    QString firstName;
    QString dob;
    QString description;

    // The file's parts that the settings' switches put into names; a placeholder ("Unbekannt", "-")
    // counts as none.
    template <typename File, typename Settings>
    static DocumentNameValues included(const File& file, const Settings& s) {
        return {s.defaultIncludeLastName && file.lastName != QLatin1String("Unbekannt") ? file.lastName
                                                                                        : QString(),
                s.defaultIncludeFirstName ? file.firstName : QString(),
                s.defaultIncludeDob && file.dob != QLatin1String("-") ? file.dob : QString(),
                s.defaultIncludeDesc ? file.description : QString()};
    }
};

// The top of a rename dialog: what the fields do, and the four fields in a form, prefilled.
struct DocumentNameFields {
    QLabel* intro = nullptr;
    QLineEdit* lastName = nullptr;
    QLineEdit* firstName = nullptr;
    QLineEdit* dob = nullptr;
    QLineEdit* description = nullptr;

    // Adds them to layout; objectNames: of the four fields in that order.
    static DocumentNameFields add(QVBoxLayout* layout, const std::array<QString, 4>& objectNames,
                                  const DocumentNameValues& values);
    QList<QLineEdit*> all() const { return {lastName, firstName, dob, description}; }
    DocumentNameValues typed() const;
};

// The parts, trimmed, empty ones left out, joined with "_", blanks and commas as "-".
QString joinedNameParts(const DocumentNameValues& parts);

// What a rename records in the file's sidecar: each typed part, trimmed, else the file's own unless it
// is a placeholder; the title as typed; marked as renamed by hand.
nlohmann::ordered_json renamedMetadata(const DocumentNameValues& typed, const DocumentNameValues& own);

} // namespace vexo::core::ui::documents
