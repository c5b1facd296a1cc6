#include "modules/mail/ui/mail_file_dialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "core/ui/dialog_parts.h"
#include "modules/mail/mail_inbox.h"

namespace vexo::mail::ui {

namespace {

QLineEdit* field(const QString& label, const QString& name, const QString& text) {
    auto* edit = new QLineEdit(text);
    edit->setObjectName(name);
    edit->setAccessibleName(label);
    return edit;
}

} // namespace

QString MailRenameDialog::previewName(const QString& currentName, const QString& lastName,
                                      const QString& firstName, const QString& dob,
                                      const QString& description) {
    QStringList parts;
    for (const QString& text : {lastName, firstName, dob, description})
        if (!text.trimmed().isEmpty())
            parts << text.trimmed();
    static const QRegularExpression blanks(QStringLiteral("[\\s,]+"));
    static const QRegularExpression ends(QStringLiteral("^[-_]+|[-_]+$"));
    QString base = parts.join(QLatin1Char('_')).replace(blanks, QStringLiteral("-")).remove(ends);
    if (base.isEmpty())
        base = QStringLiteral("Dokument");
    const qsizetype dot = currentName.lastIndexOf(QLatin1Char('.'));
    const QString name = dot < 0 ? base : base + currentName.mid(dot).toLower();
    // What the rename will really be called; a name that can't be made shows as typed (and is refused).
    return MailInbox::renameTarget(name).value_or(name);
}

nlohmann::ordered_json MailRenameDialog::metadata(const EmailFile& file, const QString& lastName,
                                                  const QString& firstName, const QString& dob,
                                                  const QString& description) {
    const auto orFile = [](const QString& typed, const QString& own, const QString& placeholder) {
        const QString trimmed = typed.trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
        return own == placeholder ? QString() : own;
    };
    nlohmann::ordered_json meta;
    meta["lastName"] = orFile(lastName, file.lastName, QStringLiteral("Unbekannt")).toStdString();
    meta["firstName"] = orFile(firstName, file.firstName, QString()).toStdString();
    meta["dob"] = orFile(dob, file.dob, QStringLiteral("-")).toStdString();
    meta["description"] = description.trimmed().toStdString();
    meta["manuallyRenamed"] = true;
    return meta;
}

MailRenameDialog::MailRenameDialog(const EmailFile& file, const VexoMailSettings& settings, QWidget* parent)
    : QDialog(parent)
    , m_file(file) {
    setObjectName(QStringLiteral("mailRenameDialog"));
    setWindowTitle(QStringLiteral("Datei umbenennen / bearbeiten"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* intro =
        new QLabel(QStringLiteral("Die Datei wird anhand der folgenden Eingaben neu benannt. Was Sie "
                                  "leer lassen, wird aus dem Dateinamen entfernt."));
    intro->setWordWrap(true);
    intro->setProperty("role", QStringLiteral("hint"));
    layout->addWidget(intro);
    auto* form = new QFormLayout;
    m_lastName =
        field(QStringLiteral("Nachname"), QStringLiteral("renameLastName"),
              settings.defaultIncludeLastName && file.lastName != QLatin1String("Unbekannt") ? file.lastName
                                                                                             : QString());
    m_firstName = field(QStringLiteral("Vorname"), QStringLiteral("renameFirstName"),
                        settings.defaultIncludeFirstName ? file.firstName : QString());
    m_dob = field(QStringLiteral("Geburtsdatum"), QStringLiteral("renameDob"),
                  settings.defaultIncludeDob && file.dob != QLatin1String("-") ? file.dob : QString());
    m_desc = field(QStringLiteral("Dokumentenname (z.B. Befund)"), QStringLiteral("renameDescription"),
                   settings.defaultIncludeDesc ? file.description : QString());
    for (QLineEdit* edit : {m_lastName, m_firstName, m_dob, m_desc}) {
        form->addRow(edit->accessibleName(), edit);
        connect(edit, &QLineEdit::textChanged, this, &MailRenameDialog::updatePreview);
    }
    layout->addLayout(form);
    auto* previewTitle = new QLabel(QStringLiteral("Vorschau Dateiname (GDT):"));
    core::ui::setBold(previewTitle);
    layout->addWidget(previewTitle);
    m_preview = new QLabel;
    m_preview->setObjectName(QStringLiteral("renamePreview"));
    m_preview->setTextFormat(Qt::PlainText);
    m_preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_preview);
    auto* buttons = new QDialogButtonBox;
    core::ui::addDialogButton(buttons, QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole,
                              QStringLiteral("renameCancel"))
        ->setAutoDefault(false);
    QPushButton* save = core::ui::addDialogButton(buttons, QStringLiteral("Speichern"),
                                                  QDialogButtonBox::AcceptRole, QStringLiteral("renameSave"));
    save->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, this, [this]() {
        m_result = Result{m_preview->text(), metadata(m_file, m_lastName->text(), m_firstName->text(),
                                                      m_dob->text(), m_desc->text())};
        accept();
    });
    layout->addWidget(buttons);
    updatePreview();
    setMinimumWidth(520);
    m_lastName->setFocus();
}

void MailRenameDialog::updatePreview() {
    m_preview->setText(
        previewName(m_file.fileName, m_lastName->text(), m_firstName->text(), m_dob->text(), m_desc->text()));
}

MailEditIdDialog::MailEditIdDialog(const EmailFile& file, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("mailEditIdDialog"));
    setWindowTitle(QStringLiteral("Patienten-ID ändern"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_field = field(QStringLiteral("Neue ID"), QStringLiteral("editIdField"),
                    file.patientId == QLatin1String("-") ? QString() : file.patientId);
    form->addRow(QStringLiteral("Neue ID"), m_field);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox;
    core::ui::addDialogButton(buttons, QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole,
                              QStringLiteral("editIdCancel"))
        ->setAutoDefault(false);
    QPushButton* save = core::ui::addDialogButton(buttons, QStringLiteral("Speichern"),
                                                  QDialogButtonBox::AcceptRole, QStringLiteral("editIdSave"));
    save->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, this, [this]() {
        m_result = m_field->text().trimmed();
        accept();
    });
    layout->addWidget(buttons);
    m_field->setFocus();
}

} // namespace vexo::mail::ui
