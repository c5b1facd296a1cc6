/*
 * Asks for the missing number of each imported record and returns the records that got one. The
 * constructor builds one block per record and keeps the input fields in the same order as the
 * records, which is how typedRecords() pairs them up again. Accepting stores that list as the
 * result, while skipping leaves it empty. An event filter on the fields turns Enter into a step to
 * the next field.
 */
#include "core/ui/patients/missing_id_dialog.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/ui/shell/dialog_parts.h"

namespace vexo::core::ui::patients {

MissingIdDialog::MissingIdDialog(QList<Patient> patients, QWidget* parent)
    : QDialog(parent)
    , m_patients(std::move(patients)) {
    setObjectName(QStringLiteral("missingIdDialog"));
    setWindowTitle(QStringLiteral("Fehlende Patienten-IDs"));
    setModal(true);
    auto* explanation = new QLabel(
        QStringLiteral("Einige Datensätze in der CSV haben keine Patienten-ID. Bitte geben Sie diese "
                       "manuell ein. Felder, die Sie leer lassen, werden übersprungen und NICHT "
                       "importiert."));
    explanation->setWordWrap(true);

    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    // One input is appended per record, with no record left out, so position i means the same
    // person in m_patients and m_inputs. Skipping a record here would put typed numbers on the
    // wrong patients.
    for (int i = 0; i < m_patients.size(); ++i) {
        const Patient& p = m_patients.at(i);
        if (i > 0) {
            auto* line = new QFrame;
            line->setFrameShape(QFrame::HLine);
            column->addWidget(line);
        }
        auto* name = new QLabel(p.lastName + QStringLiteral(", ") + p.firstName);
        shell::setBold(name);
        auto* dob = new QLabel(QStringLiteral("Geb: ") + (p.dob.isEmpty() ? QStringLiteral("-") : p.dob));
        dob->setProperty("role", QStringLiteral("muted"));
        auto* input = new QLineEdit;
        input->setObjectName(QStringLiteral("idInput%1").arg(i));
        input->setPlaceholderText(QStringLiteral("ID eingeben"));
        input->setAccessibleName(QStringLiteral("ID eingeben für ") + name->text());
        column->addWidget(name);
        column->addWidget(dob);
        column->addWidget(input);
        m_inputs.append(input);
    }
    column->addStretch();
    QScrollArea* scroll = shell::scrollingContent(list);

    auto* box = new QDialogButtonBox(this);
    QPushButton* skip = shell::addDialogButton(box, QStringLiteral("Alle überspringen"),
                                               QDialogButtonBox::RejectRole, QStringLiteral("skipAllButton"));
    QPushButton* save =
        box->addButton(QStringLiteral("IDs speichern && Fortsetzen"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("saveIdsButton"));
    // The text escapes its "&" from being a mnemonic; the name is read as written.
    save->setAccessibleName(QStringLiteral("IDs speichern & Fortsetzen"));
    save->setDefault(true);
    m_saveButton = save;
    // Without the filter, Enter in a field would press the default button and close the dialog
    // with the remaining numbers still blank.
    for (QLineEdit* input : std::as_const(m_inputs))
        input->installEventFilter(this);
    connect(skip, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, [this]() {
        // The result is read before accept(), so it is complete when the dialog reports that it
        // has closed. Rejecting never gets here and leaves it empty.
        m_result = typedRecords();
        accept();
    });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(explanation);
    layout->addWidget(scroll, 1);
    layout->addWidget(box);
    shell::fitToScreen(this, QSize(520, 460));
    // Opens on the first number field, not on a button.
    if (!m_inputs.isEmpty())
        m_inputs.first()->setFocus();
}

bool MissingIdDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // An object that is not a line edit casts to null, which the list does not hold, so the
        // position is -1 and the event goes on as usual.
        const qsizetype at = m_inputs.indexOf(qobject_cast<QLineEdit*>(watched));
        if (at >= 0 && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            // With three fields, Enter in field 0 goes to field 1, and in field 2 the test 3 < 3
            // fails, so the focus moves to the save button. The Tab reason makes a line edit
            // select its text on arrival.
            QWidget* next = at + 1 < m_inputs.size() ? m_inputs.at(at + 1) : m_saveButton;
            next->setFocus(Qt::TabFocusReason);
            // The key is consumed, otherwise it would travel on to the dialog and trigger the
            // default button.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Typed "12", blank and "7" for three records gives the first with "12" and the third with "7".
// The stored list is not changed, and a number typed twice yields two records.
QList<Patient> MissingIdDialog::typedRecords() const {
    QList<Patient> out;
    for (int i = 0; i < m_patients.size(); ++i) {
        const QString id = m_inputs.at(i)->text().trimmed();
        if (id.isEmpty())
            continue;
        Patient p = m_patients.at(i);
        p.id = id;
        out.append(p);
    }
    return out;
}

} // namespace vexo::core::ui::patients
