#pragma once

#include <QString>
#include <QWidget>

#include "platform/coro.h"

namespace vexo::platform {

struct ConfirmRequest {
    QString title;
    QString text;
    QString cancelText = QStringLiteral("Abbrechen");
    QString acceptText = QStringLiteral("OK");
    bool destructive = false; // the accept button is shown in red
};

// Modal questions that return a value go through here, so tests can answer them.
class DialogService {
public:
    virtual ~DialogService() = default;
    virtual QCoro::Task<bool> confirm(QWidget* parent, ConfirmRequest request) = 0;
};

class QtDialogService final : public DialogService {
public:
    QCoro::Task<bool> confirm(QWidget* parent, ConfirmRequest request) override;
};

} // namespace vexo::platform
