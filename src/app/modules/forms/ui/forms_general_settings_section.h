#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include "core/app_context.h"
#include "core/logger.h"
#include "modules/forms/ui/forms_settings_state.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace vexo::forms::tablet {
class TabletLink;
}

namespace vexo::forms::ui {

// "Allgemein" of the forms settings: the two folders and the paired tablets, edited in the shared
// state, and the printer, which goes to the core settings at once.
class FormsGeneralSettingsSection : public QWidget {
    Q_OBJECT
public:
    FormsGeneralSettingsSection(FormsSettingsState& state, const tablet::TabletLink& tablets,
                                const core::AppContext& context, core::Logger log, QWidget* parent = nullptr);

    // The folder fields take the state's folders (after loading and after an import).
    void showFolders();
    void showTablets();
    // The printers to choose from.
    void setPrinters(QStringList names);
    void refreshPrinters();

Q_SIGNALS:
    // "Neues Tablet koppeln".
    void pairRequested();

private:
    QLineEdit* addPathPicker(QVBoxLayout* layout, const QString& label, const QString& objectName);

    FormsSettingsState& m_state;
    const tablet::TabletLink& m_tablets;
    core::AppContext m_context;
    core::Logger m_log;
    QStringList m_printers;

    QLineEdit* m_templatesDir = nullptr;
    QLineEdit* m_transferDir = nullptr;
    QVBoxLayout* m_tabletList = nullptr;
    QCheckBox* m_directPrint = nullptr;
    QComboBox* m_printer = nullptr;
    QLabel* m_printerLabel = nullptr;
};

} // namespace vexo::forms::ui
