/*
 * Builds the small modal window that asks what a newly paired tablet should be called. The Return
 * key and the save button both end in accept, so the caller tells a confirmed name from Escape by
 * the dialog's result and then reads the trimmed text.
 */
#include "modules/forms/tablet/tablet_name_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/ui/shell/app_style.h"

namespace vexo::forms::tablet {

TabletNameDialog::TabletNameDialog(QWidget* parent)
    : QDialog(parent)
    , m_field(new QLineEdit(this)) {
    setObjectName(QStringLiteral("tabletNameDialog"));
    setWindowTitle(QStringLiteral("Tablet erfolgreich verbunden!"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Tablet erfolgreich verbunden!"), this);
    core::ui::shell::AppStyle::setRole(title, QStringLiteral("title"));
    layout->addWidget(title);
    auto* text = new QLabel(QStringLiteral("Bitte geben Sie einen Namen für dieses Tablet ein (z. B. "
                                           "'Behandlungsraum 1' oder 'Wartezimmer'):"),
                            this);
    text->setWordWrap(true);
    layout->addWidget(text);

    auto* label = new QLabel(QStringLiteral("Tablet-Name"), this);
    label->setBuddy(m_field);
    layout->addWidget(label);
    m_field->setObjectName(QStringLiteral("tabletNameField"));
    m_field->setAccessibleName(QStringLiteral("Tablet-Name"));
    // Return in the field accepts just like the button, even when the field is empty; the dialog
    // does no check of its own.
    connect(m_field, &QLineEdit::returnPressed, this, &QDialog::accept);
    layout->addWidget(m_field);

    auto* save = new QPushButton(QStringLiteral("Speichern"), this);
    save->setObjectName(QStringLiteral("saveTabletNameButton"));
    save->setAccessibleName(save->text());
    core::ui::shell::AppStyle::setRole(save, QStringLiteral("primary"));
    connect(save, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(save, 0, Qt::AlignRight);
    m_field->setFocus();
}

QString TabletNameDialog::name() const {
    // " Wartezimmer " gives "Wartezimmer", and a field of blanks gives an empty string, which the
    // pairing flow takes as "no tablet".
    return m_field->text().trimmed();
}

} // namespace vexo::forms::tablet
