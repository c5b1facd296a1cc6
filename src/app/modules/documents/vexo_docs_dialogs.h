#pragma once

#include <QDialog>
#include <QString>

#include <functional>

#include "core/ui/documents/document_name_fields.h"
#include "modules/documents/vexo_docs_file.h"
#include "modules/documents/vexo_docs_settings.h"
#include "platform/coro.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace vexo::core {
class AppLogger;
}

namespace vexo::platform {
class DialogService;
}

namespace vexo::documents {

class VexoDocsController;

// "Datei umbenennen / bearbeiten": names a document after its patient and title and records these
// values in its .meta.
class DokuRenameDialog : public QDialog {
    Q_OBJECT
public:
    DokuRenameDialog(VexoDocsController& controller, DokuFile file, QString user,
                     std::function<void()> onSaved, QWidget* parent = nullptr);

    // The four texts, trimmed, empty ones left out, joined with "_", blanks and commas as "-";
    // "Dokument" when nothing is left; ".pdf" appended unless it ends in it in any case. Made safe.
    static QString previewName(const QString& lastName, const QString& firstName, const QString& dob,
                               const QString& title);
    QCoro::Task<> save();

private:
    VexoDocsController& m_controller;
    DokuFile m_file;
    QString m_user;
    std::function<void()> m_onSaved;
    core::ui::documents::DocumentNameFields m_fields;
    QLabel* m_preview = nullptr;
};

// "Patienten-ID ändern": the typed id, trimmed; none when cancelled.
class DokuEditIdDialog : public QDialog {
    Q_OBJECT
public:
    explicit DokuEditIdDialog(const DokuFile& file, QWidget* parent = nullptr);
    QString enteredId() const;

private:
    QLineEdit* m_field = nullptr;
};

// "Einstellungen" of the organizer: folders, interval and the rename defaults.
class DokuSettingsDialog : public QDialog {
    Q_OBJECT
public:
    // logDatabase: the log database its log viewer reads.
    DokuSettingsDialog(VexoDocsController& controller, platform::DialogService& dialogs,
                       core::AppLogger* logDatabase, QWidget* parent = nullptr);

    static QString previewName(bool lastName, bool firstName, bool dob, bool desc);
    // A whole decimal number (one beyond the int range as its nearest end); 2 otherwise.
    static int parseInterval(const QString& text);
    // The values as entered.
    VexoDocsSettings enteredSettings() const;

private:
    // "Speichern": an interval out of range is refused with a message and the dialog stays open.
    void save();
    QCoro::Task<> pickFolder(QLineEdit* field);

    VexoDocsController& m_controller;
    platform::DialogService& m_dialogs;
    core::AppLogger* m_logs;
    QLineEdit* m_arzt = nullptr;
    QLineEdit* m_personal = nullptr;
    QLineEdit* m_pvs = nullptr;
    QLineEdit* m_interval = nullptr;
    QLabel* m_intervalError = nullptr;
    QLineEdit* m_icdFile = nullptr;
    QCheckBox* m_defLastName = nullptr;
    QCheckBox* m_defFirstName = nullptr;
    QCheckBox* m_defDob = nullptr;
    QCheckBox* m_defDesc = nullptr;
    QLabel* m_preview = nullptr;
};

} // namespace vexo::documents
