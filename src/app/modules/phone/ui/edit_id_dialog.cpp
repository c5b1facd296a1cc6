/*
 * Asks for a replacement ID in a single input that starts with the current one. Saving stores the
 * trimmed text and accepts; cancelling rejects and leaves the result unset.
 */
#include "modules/phone/ui/edit_id_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/ui/shell/dialog_parts.h"

namespace vexo::phone::ui {

EditIdDialog::EditIdDialog(const QString& patientId, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("editIdDialog"));
    setWindowTitle(QStringLiteral("Patienten-ID ändern"));
    setModal(true);
    auto* label = new QLabel(QStringLiteral("Neue ID"));
    // "-" stands for no ID. Taken over as text, it would be saved as if it were one.
    m_id = new QLineEdit(patientId == QLatin1String("-") ? QString() : patientId);
    m_id->setObjectName(QStringLiteral("newIdInput"));
    m_id->setAccessibleName(QStringLiteral("Neue ID"));
    label->setBuddy(m_id);
    // Inside the dialog before setDefault(): a default set earlier is lost, and the dialog makes
    // "Abbrechen" the button Enter presses.
    auto* box = new QDialogButtonBox(this);
    QPushButton* cancel = core::ui::shell::addDialogButton(
        box, QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole, QStringLiteral("cancelButton"));
    QPushButton* save = core::ui::shell::addDialogButton(
        box, QStringLiteral("Speichern"), QDialogButtonBox::AcceptRole, QStringLiteral("saveButton"));
    save->setDefault(true);
    // An empty input is accepted too: the result then holds an empty string, which callers must
    // keep apart from the unset result of a cancelled dialog.
    const auto take = [this]() {
        m_result = m_id->text().trimmed();
        accept();
    };
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, take);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_id);
    layout->addWidget(box);
    setMinimumWidth(320);
    // Typing can start at once, although the input is not given the focus by a click.
    m_id->setFocus();
}

} // namespace vexo::phone::ui
