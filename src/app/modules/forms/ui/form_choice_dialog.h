#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

#include "platform/coro.h"

class QWidget;

namespace vexo::forms::ui {

// What the choice dialog of export and import offers: key and label per item, the keys chosen at first.
struct FormChoiceRequest {
    QString title;
    QString hint;
    QList<std::pair<QString, QString>> items;
    QStringList chosen;
    QString acceptText;
};

// The check-box dialog of export and import ("formChoiceDialog"): the chosen keys in the order they
// were chosen; none when cancelled.
QCoro::Task<std::optional<QStringList>> showFormChoice(QWidget* parent, FormChoiceRequest request);

} // namespace vexo::forms::ui
