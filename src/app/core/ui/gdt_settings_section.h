#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include "core/app_context.h"
#include "core/core_settings.h"
#include "platform/coro.h"

class QCheckBox;
class QLineEdit;

namespace vexo::core::ui::shell {
class MessageBar;
}

namespace vexo::core::ui::settings {

class CoalescedSettingsWriter;

// "GDT-Einstellungen (Export an PVS)": the two GDT folders, the six identity fields of exported GDT
// files each behind its switch, and the device definition export.
class GdtSettingsSection : public QWidget {
    Q_OBJECT
public:
    struct Row {
        QString label;
        QString objectName;
        bool CoreSettings::*enabled;
        QString CoreSettings::*value;
    };
    static const QList<Row>& rows();

    GdtSettingsSection(const AppContext& context, CoalescedSettingsWriter& writer,
                       shell::MessageBar& messages, QWidget* parent = nullptr);

    void refresh();
    // Puts the folder settings into the two folder fields (after a folder-structure import).
    void reloadFolders();
    QCoro::Task<> chooseFolder(bool exportFolder);
    QCoro::Task<> exportDeviceDefinition();

private:
    AppContext m_context;
    const Logger m_log;
    CoalescedSettingsWriter& m_writer;
    QPointer<shell::MessageBar> m_messages;
    QLineEdit* m_exportDir = nullptr;
    QLineEdit* m_importDir = nullptr;
    QList<QCheckBox*> m_switches;
    QList<QLineEdit*> m_values;
};

} // namespace vexo::core::ui::settings
