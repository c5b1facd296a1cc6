#pragma once

#include <QDialog>
#include <QList>

#include <optional>

#include "core/database/app_user.h"

namespace vexo::phone::ui {

// "Einer Person zuweisen": one button per user; a click closes the dialog with that user.
class AssignDialog : public QDialog {
    Q_OBJECT
public:
    explicit AssignDialog(QList<core::AppUser> users, QWidget* parent = nullptr);

    const std::optional<core::AppUser>& result() const { return m_result; }
    void choose(const core::AppUser& user);

private:
    std::optional<core::AppUser> m_result;
};

} // namespace vexo::phone::ui
