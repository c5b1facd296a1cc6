#pragma once

#include <QString>
#include <QWidget>

#include "modules/forms/ui/forms_settings_state.h"

class QLabel;
class QVBoxLayout;

namespace vexo::forms {
class FormsCatalog;
}

namespace vexo::forms::ui {

// "Formularmanagement": one card per template with its settings in the shared state, and the
// buttons of export and import.
class FormsManagementSettingsSection : public QWidget {
    Q_OBJECT
public:
    FormsManagementSettingsSection(FormsSettingsState& state, const FormsCatalog& catalog,
                                   QWidget* parent = nullptr);

    // Rebuilds the cards from the catalog's templates and the state.
    void showForms();

Q_SIGNALS:
    void importRequested();
    void exportRequested();
    // "PDF & Formeln bearbeiten" of the form with this key.
    void editorRequested(const QString& key);

private:
    FormsSettingsState& m_state;
    const FormsCatalog& m_catalog;

    QLabel* m_formsSubtitle = nullptr;
    QLabel* m_formsCount = nullptr;
    QVBoxLayout* m_formCards = nullptr;
};

} // namespace vexo::forms::ui
