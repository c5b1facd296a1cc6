/*
 * Lets the user edit a phone number and choose whether it overwrites one of the patient's existing
 * numbers or becomes a new entry. The choice lives in m_position and m_category; choosePosition()
 * and chooseCategory() keep them in step with the widgets, whether called by a click or from
 * outside. save() combines both with the edited number into the answer, while skipping leaves the
 * answer unset.
 */
#include "modules/phone/ui/phone_update_dialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <limits>

#include "core/ui/shell/app_style.h"
#include "core/ui/shell/dialog_parts.h"

namespace vexo::phone::ui {

namespace {

// QButtonGroup reads the id -1 as "assign one", so the new entry gets an id no telecom position reaches.
constexpr int kNewEntryId = std::numeric_limits<int>::max();

// The label has no parent yet; the layout it is added to hands it to its widget. Without a role
// the property stays unset.
QLabel* label(const QString& text, const QString& role = {}) {
    auto* l = new QLabel(text);
    l->setWordWrap(true);
    if (!role.isEmpty())
        l->setProperty("role", role);
    return l;
}

} // namespace

// m_existing is read from the member, since the parameter has been moved from by then. This needs
// m_patient to stay declared before m_existing.
PhoneUpdateDialog::PhoneUpdateDialog(nlohmann::ordered_json patient, const QString& callerNumber,
                                     QWidget* parent)
    : QDialog(parent)
    , m_patient(std::move(patient))
    , m_existing(PhoneCategories::existingPhones(m_patient)) {
    setObjectName(QStringLiteral("phoneUpdateDialog"));
    setWindowTitle(QStringLiteral("Telefonnummer aktualisieren"));
    setModal(true);
    // A single existing number is preselected for overwriting. With none or several, m_position
    // stays -1, so a new entry is the preselection and no number is overwritten without a choice.
    if (m_existing.size() == 1)
        m_position = m_existing.first().position;

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    QLabel* question = label(QStringLiteral("Welche Nummer soll in T2med gespeichert/überschrieben werden?"));
    core::ui::shell::setBold(question);
    column->addWidget(question);
    auto* phoneLabel = label(QStringLiteral("Nummer aus der Sprachnachricht"));
    m_phone = new QLineEdit(callerNumber);
    m_phone->setObjectName(QStringLiteral("phoneInput"));
    m_phone->setAccessibleName(QStringLiteral("Nummer aus der Sprachnachricht"));
    phoneLabel->setBuddy(m_phone);
    column->addWidget(phoneLabel);
    column->addWidget(m_phone);
    column->addWidget(label(QStringLiteral("Bestehende Nummern in T2med:"), QStringLiteral("muted")));

    m_choices = new QButtonGroup(this);
    if (m_existing.isEmpty()) {
        QLabel* none = label(QStringLiteral("Bisher keine Telefonnummern in T2med hinterlegt."),
                             QStringLiteral("muted"));
        none->setObjectName(QStringLiteral("noPhonesLabel"));
        QFont italic = none->font();
        italic.setItalic(true);
        none->setFont(italic);
        column->addWidget(none);
    }
    for (const PhoneCategories::Existing& existing : std::as_const(m_existing)) {
        auto* choice = new QRadioButton(existing.value + QLatin1Char('\n') + existing.category);
        QFont semiBold = choice->font();
        semiBold.setWeight(QFont::DemiBold);
        choice->setFont(semiBold);
        choice->setObjectName(QStringLiteral("existingPhone%1").arg(existing.position));
        choice->setAccessibleName(existing.value + QStringLiteral(" (") + existing.category +
                                  QLatin1Char(')'));
        // The button's id is the entry's own position, not its index in m_existing, so a click
        // yields the value that save() passes on.
        m_choices->addButton(choice, existing.position);
        column->addWidget(choice);
    }
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);
    auto* addNew = new QRadioButton(QStringLiteral("Als völlig neue Nummer hinzufügen"));
    addNew->setObjectName(QStringLiteral("newPhoneChoice"));
    addNew->setAccessibleName(addNew->text());
    m_choices->addButton(addNew, kNewEntryId);
    column->addWidget(addNew);

    m_categoryRow = new QWidget;
    auto* categoryLayout = new QVBoxLayout(m_categoryRow);
    categoryLayout->setContentsMargins(24, 0, 0, 0);
    auto* categoryLabel = label(QStringLiteral("Kategorie für neue Nummer"));
    m_categoryBox = new QComboBox;
    m_categoryBox->setObjectName(QStringLiteral("categoryChoice"));
    m_categoryBox->setAccessibleName(QStringLiteral("Kategorie für neue Nummer"));
    for (const PhoneCategories::Category& row : PhoneCategories::table())
        m_categoryBox->addItem(row.label);
    m_categoryBox->setCurrentText(m_category);
    categoryLabel->setBuddy(m_categoryBox);
    categoryLayout->addWidget(categoryLabel);
    categoryLayout->addWidget(m_categoryBox);
    column->addWidget(m_categoryRow);
    column->addStretch();

    QScrollArea* scroll = core::ui::shell::scrollingContent(content);
    // Its content is reached by Tab and scrolled into view; the area itself is no stop.
    scroll->setFocusPolicy(Qt::NoFocus);

    // Inside the dialog before setDefault(): a default set earlier is lost, and the dialog makes
    // "Abbrechen" the button Enter presses.
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* skip = core::ui::shell::addDialogButton(
        buttons, QStringLiteral("Überspringen"), QDialogButtonBox::RejectRole, QStringLiteral("skipButton"));
    QPushButton* saveButton = core::ui::shell::addDialogButton(
        buttons, QStringLiteral("Speichern"), QDialogButtonBox::AcceptRole, QStringLiteral("saveButton"));
    saveButton->setProperty("role", QStringLiteral("primary"));
    saveButton->setDefault(true);
    connect(skip, &QPushButton::clicked, this, &QDialog::reject);
    connect(saveButton, &QPushButton::clicked, this, &PhoneUpdateDialog::save);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll, 1);
    layout->addWidget(buttons);
    resize(450, 480);

    // idClicked comes from user clicks, not from setChecked(), so choosePosition() does not
    // trigger itself. The new entry's id is turned back into -1 here.
    connect(m_choices, &QButtonGroup::idClicked, this,
            [this](int id) { choosePosition(id == kNewEntryId ? -1 : id); });
    // Connected after the box is filled: the first addItem() already changes the current text and
    // would replace the default in m_category with the first label.
    connect(m_categoryBox, &QComboBox::currentTextChanged, this, &PhoneUpdateDialog::chooseCategory);
    // Brings the radio buttons and the category row in line with the preselection; both must exist
    // by now.
    choosePosition(m_position);
    m_phone->setFocus();
}

// A negative position means a new entry and is looked up under kNewEntryId, as no button carries
// -1. The category row shows for a new entry and is hidden otherwise: position 0 is an existing
// number and hides it.
void PhoneUpdateDialog::choosePosition(int position) {
    m_position = position;
    if (QAbstractButton* button = m_choices->button(position < 0 ? kNewEntryId : position))
        button->setChecked(true);
    m_categoryRow->setVisible(position < 0);
}

void PhoneUpdateDialog::chooseCategory(const QString& label) {
    m_category = label;
    // setCurrentText() signals the change and so calls this method again; the comparison ends that
    // second call. When the box itself started the change, the texts already match.
    if (m_categoryBox->currentText() != label)
        m_categoryBox->setCurrentText(label);
}

void PhoneUpdateDialog::save() {
    const QString number = m_phone->text().trimmed();
    // An empty number closes the dialog like "Überspringen": rejected, with no answer.
    if (number.isEmpty()) {
        reject();
        return;
    }
    // The category is passed along even when an existing position is chosen. The answer is set
    // before accept(), so it is there when the dialog reports its end.
    m_answer = Answer{PhoneCategories::withNumber(m_patient, number, m_position, m_category), number};
    accept();
}

} // namespace vexo::phone::ui
