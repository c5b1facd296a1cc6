#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

#include "modules/phone/phone_categories.h"

class QButtonGroup;
class QComboBox;
class QLineEdit;

namespace vexo::phone::ui {

// "Telefonnummer aktualisieren": which of the practice-system patient's numbers the caller's number
// replaces, or that it is added as a new entry of a category.
class PhoneUpdateDialog : public QDialog {
    Q_OBJECT
public:
    struct Answer {
        nlohmann::ordered_json patient; // the raw patient with the changed telecom list
        QString number;                 // the number as edited
    };

    PhoneUpdateDialog(nlohmann::ordered_json patient, const QString& callerNumber, QWidget* parent = nullptr);

    // Set after "Speichern" with a number.
    const std::optional<Answer>& result() const { return m_answer; }
    // -1: a new entry.
    int selectedPosition() const { return m_position; }
    const QString& selectedCategory() const { return m_category; }
    const QList<PhoneCategories::Existing>& existing() const { return m_existing; }

    void choosePosition(int position);
    void chooseCategory(const QString& label);
    void save();

private:
    nlohmann::ordered_json m_patient;
    QList<PhoneCategories::Existing> m_existing;
    int m_position = -1;
    QString m_category = QString::fromLatin1(PhoneCategories::kDefaultLabel);
    std::optional<Answer> m_answer;
    QLineEdit* m_phone = nullptr;
    QButtonGroup* m_choices = nullptr;
    QComboBox* m_categoryBox = nullptr;
    QWidget* m_categoryRow = nullptr;
};

} // namespace vexo::phone::ui
