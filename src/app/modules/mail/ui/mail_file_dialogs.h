#pragma once

#include <QDialog>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

#include "core/ui/documents/document_name_fields.h"
#include "modules/mail/email_file.h"
#include "modules/mail/vexo_mail_settings.h"

class QLabel;
class QLineEdit;

namespace vexo::mail::ui {

// "Datei umbenennen / bearbeiten": names an inbox file after its patient and title; result() holds the
// new name and the values for its .meta once saved.
class MailRenameDialog : public QDialog {
    Q_OBJECT
public:
    struct Result {
        QString newName;
        nlohmann::ordered_json metadata;
    };

    MailRenameDialog(const EmailFile& file, const VexoMailSettings& settings, QWidget* parent = nullptr);

    // The trimmed texts without the empty ones, joined with "_", blanks and commas as "-", dashes and
    // underscores trimmed at both ends, "Dokument" when nothing is left; then the present name's
    // extension in lower case.
    static QString previewName(const QString& currentName, const QString& lastName, const QString& firstName,
                               const QString& dob, const QString& description);
    // The .meta values: a blank field keeps the file's value (placeholders as empty), the description
    // is taken as typed.
    static nlohmann::ordered_json metadata(const EmailFile& file, const QString& lastName,
                                           const QString& firstName, const QString& dob,
                                           const QString& description);

    const std::optional<Result>& result() const { return m_result; }

private:
    void updatePreview();

    EmailFile m_file;
    core::ui::documents::DocumentNameFields m_fields;
    QLabel* m_preview = nullptr;
    std::optional<Result> m_result;
};

// "Patienten-ID ändern": the typed id, trimmed; none when cancelled.
class MailEditIdDialog : public QDialog {
    Q_OBJECT
public:
    explicit MailEditIdDialog(const EmailFile& file, QWidget* parent = nullptr);
    const std::optional<QString>& result() const { return m_result; }

private:
    QLineEdit* m_field = nullptr;
    std::optional<QString> m_result;
};

} // namespace vexo::mail::ui
