/*
 * Builds the form a document is renamed with and turns its parts into a joined name or into
 * sidecar metadata. The fields are prefilled and read back untrimmed; joinedNameParts and
 * renamedMetadata do the trimming.
 */
#include "core/ui/documents/document_name_fields.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace vexo::core::ui::documents {

DocumentNameFields DocumentNameFields::add(QVBoxLayout* layout, const std::array<QString, 4>& objectNames,
                                           const DocumentNameValues& values) {
    DocumentNameFields fields;
    fields.intro =
        new QLabel(QStringLiteral("Die Datei wird anhand der folgenden Eingaben neu benannt. Was Sie leer "
                                  "lassen, wird aus dem Dateinamen entfernt."));
    fields.intro->setWordWrap(true);
    layout->addWidget(fields.intro);
    auto* form = new QFormLayout;
    // The labels, texts, edits and objectNames share one index, so a new order must be made in all
    // of them and in the assignments after the loop.
    const std::array<QString, 4> labels{QStringLiteral("Nachname"), QStringLiteral("Vorname"),
                                        QStringLiteral("Geburtsdatum"),
                                        QStringLiteral("Dokumentenname (z.B. Befund)")};
    const std::array<QString, 4> texts{values.lastName, values.firstName, values.dob, values.description};
    std::array<QLineEdit*, 4> edits{};
    for (size_t i = 0; i < edits.size(); ++i) {
        edits[i] = new QLineEdit(texts[i]);
        edits[i]->setObjectName(objectNames[i]);
        edits[i]->setAccessibleName(labels[i]);
        form->addRow(labels[i], edits[i]);
    }
    layout->addLayout(form);
    fields.lastName = edits[0];
    fields.firstName = edits[1];
    fields.dob = edits[2];
    fields.description = edits[3];
    return fields;
}

DocumentNameValues DocumentNameFields::typed() const {
    return {lastName->text(), firstName->text(), dob->text(), description->text()};
}

QString joinedNameParts(const DocumentNameValues& parts) {
    QStringList pieces;
    for (const QString& piece : {parts.lastName, parts.firstName, parts.dob, parts.description})
        if (!piece.trimmed().isEmpty())
            pieces << piece.trimmed();
    // Replaced after the join, so the "_" between parts stays: "von Berg", no first name,
    // "01.02.1990" and "Befund, Labor" give "von-Berg_01.02.1990_Befund-Labor".
    static const QRegularExpression blanksAndCommas(QStringLiteral("[\\s,]+"));
    return pieces.join(QLatin1Char('_')).replace(blanksAndCommas, QStringLiteral("-"));
}

nlohmann::ordered_json renamedMetadata(const DocumentNameValues& typed, const DocumentNameValues& own) {
    // A cleared field falls back to the file's value: an own last name "Meier" stays, while
    // "Unbekannt" is recorded as empty.
    const auto orFile = [](const QString& text, const QString& file, const QString& placeholder) {
        const QString trimmed = text.trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
        return file == placeholder ? QString() : file;
    };
    nlohmann::ordered_json meta;
    meta["lastName"] = orFile(typed.lastName, own.lastName, QStringLiteral("Unbekannt")).toStdString();
    // First names have no placeholder; an empty own name comes out empty either way.
    meta["firstName"] = orFile(typed.firstName, own.firstName, QString()).toStdString();
    meta["dob"] = orFile(typed.dob, own.dob, QStringLiteral("-")).toStdString();
    // No fallback here: own.description is not read, so a cleared title is recorded as empty.
    meta["description"] = typed.description.trimmed().toStdString();
    meta["manuallyRenamed"] = true;
    return meta;
}

} // namespace vexo::core::ui::documents
