#pragma once

#include <QWidget>

#include "core/app_context.h"
#include "core/module_shortcut_target.h"
#include "core/ui/documents/document_action_context.h"
#include "core/ui/documents/document_table_view.h"
#include "core/ui/documents/named_selection_model.h"
#include "core/ui/shell/message_bar.h"

namespace vexo::core::ui::documents {

// What the organizer's and the mail inbox's screens have alike: the program's context, the context
// their runs are started with (the screen, its dialogs through the service, its message bar), the
// list of files with its selection, and the bar.
class DocumentScreen : public QWidget, public ModuleShortcutTarget {
    Q_OBJECT
public:
    QString userName() const;
    // The runs' seams; tests replace the dialogs.
    DocumentActionContext& actionContext() { return m_actions; }

protected:
    // settings: the core settings the runs hand over with (none: the screen's runs need none).
    DocumentScreen(const AppContext& context, CoreSettingsController* settings, QWidget* parent);

    void showMessage(const QString& text, shell::MessageBar::Kind kind, int ms);
    void clearSelection();
    // The list's rows are told by the derived screen: its destructor lets the table and its model go
    // first, while all they may still ask of it is there.
    void dropList();

    const AppContext m_context;
    DocumentActionContext m_actions;
    // Set by the screen when it builds its list.
    NamedSelectionModel* m_list = nullptr;
    DocumentTableView* m_table = nullptr;
    shell::MessageBar* m_messages = nullptr;
};

} // namespace vexo::core::ui::documents
