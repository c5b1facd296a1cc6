/*
 * Asks for the patient number before an export and does not accept an empty one. Each change of
 * the input runs update(), which switches the error label and the export button together; the
 * export click checks the text once more, stores it and accepts. Cancelling leaves the result
 * unset.
 */
#include "modules/phone/ui/gdt_id_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/ui/shell/dialog_parts.h"

namespace vexo::phone::ui {

GdtIdDialog::GdtIdDialog(const Transcript& transcript, const QString& name, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("gdtIdDialog"));
    setWindowTitle(QStringLiteral("GDT Export"));
    setModal(true);
    // An undated transcript shows "-" instead of a time.
    const QString time = transcript.messageTime
                             ? transcript.messageTime->toString(QStringLiteral("dd.MM.yy HH:mm"))
                             : QStringLiteral("-");
    auto* info = new QLabel(QStringLiteral("Transkript: ") + time + QStringLiteral("\nPatient: ") + name);
    info->setWordWrap(true);
    auto* prompt = new QLabel(QStringLiteral("Bitte Patienten-ID überprüfen / eingeben (Pflichtfeld!):"));
    core::ui::shell::setBold(prompt);
    prompt->setWordWrap(true);
    m_id = new QLineEdit;
    m_id->setObjectName(QStringLiteral("gdtIdInput"));
    m_id->setPlaceholderText(QStringLiteral("Patienten-ID"));
    m_id->setAccessibleName(QStringLiteral("Patienten-ID"));
    prompt->setBuddy(m_id);
    m_error = new QLabel(QStringLiteral("Patienten-ID darf nicht leer sein"));
    m_error->setObjectName(QStringLiteral("gdtIdError"));
    m_error->setProperty("role", QStringLiteral("error"));

    // Inside the dialog before setDefault(): a default set earlier is lost, and the dialog makes
    // "Abbrechen" the button Enter presses.
    auto* box = new QDialogButtonBox(this);
    QPushButton* cancel = core::ui::shell::addDialogButton(
        box, QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole, QStringLiteral("cancelButton"));
    m_export = core::ui::shell::addDialogButton(box, QStringLiteral("Exportieren"),
                                                QDialogButtonBox::AcceptRole, QStringLiteral("exportButton"));
    m_export->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_export, &QPushButton::clicked, this, [this]() {
        const QString id = m_id->text().trimmed();
        // The button is disabled while the input is empty; this check keeps the result non-empty
        // without relying on that.
        if (id.isEmpty())
            return;
        m_result = id;
        accept();
    });
    connect(m_id, &QLineEdit::textChanged, this, &GdtIdDialog::update);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(info);
    layout->addWidget(prompt);
    layout->addWidget(m_id);
    layout->addWidget(m_error);
    layout->addWidget(box);
    setMinimumWidth(380);
    // No textChanged has come for the initially empty input, so the first state is set here. It
    // has to follow the layout calls: showing the label while it has no parent would open it as a
    // window of its own.
    update();
    m_id->setFocus();
}

// Hides QWidget::update() within this class. Spaces alone count as empty, as in the export click,
// so the button is never enabled for a text the click would refuse.
void GdtIdDialog::update() {
    const bool empty = m_id->text().trimmed().isEmpty();
    m_error->setVisible(empty);
    m_export->setEnabled(!empty);
}

} // namespace vexo::phone::ui
