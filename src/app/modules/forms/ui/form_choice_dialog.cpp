/*
 * Builds a dialog with one check box per offered item and returns the ticked keys as the result of
 * a coroutine. The list behind chosen is the one source for everything shown: a click on a box or
 * on the all/none button changes that list, then refresh() redraws counter, button text, accept
 * state and ticks from it. When the dialog is answered, the same list becomes the result.
 */
#include "modules/forms/ui/form_choice_dialog.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <memory>

#include "modules/forms/ui/forms_dialog_parts.h"
#include "platform/dialog_service.h"

namespace vexo::forms::ui {

QCoro::Task<std::optional<QStringList>> showFormChoice(QWidget* parent, FormChoiceRequest request) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("formChoiceDialog"));
    dialog->setWindowTitle(request.title);
    auto* layout = new QVBoxLayout(dialog);
    if (!request.hint.isEmpty())
        layout->addWidget(roleLabel(request.hint, QString()));
    // Shared because the lambdas below capture by copy: each copy of the pointer still reaches the
    // same list.
    auto chosen = std::make_shared<QStringList>(request.chosen);
    auto* countRow = new QHBoxLayout;
    auto* count = new QLabel;
    QPushButton* all = button(QString(), QStringLiteral("chooseAllButton"));
    countRow->addWidget(count, 1);
    countRow->addWidget(all);
    layout->addLayout(countRow);
    auto* listWidget = new QWidget;
    auto* list = new QVBoxLayout(listWidget);
    QList<QCheckBox*> boxes;
    for (const auto& [key, label] : request.items) {
        auto* box = new QCheckBox(label);
        box->setObjectName(QStringLiteral("choice_") + key);
        box->setAccessibleName(label);
        box->setChecked(chosen->contains(key));
        list->addWidget(box);
        boxes << box;
    }
    list->addStretch();
    auto* scroll = new QScrollArea;
    scroll->setAccessibleName(request.title);
    scroll->setWidgetResizable(true);
    scroll->setWidget(listWidget);
    layout->addWidget(scroll, 1);
    // In the dialog before its default is set: a button outside any dialog cannot become its default.
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("choiceCancelButton"));
    cancel->setAccessibleName(QStringLiteral("Abbrechen"));
    QPushButton* accept = buttons->addButton(request.acceptText, QDialogButtonBox::AcceptRole);
    accept->setObjectName(QStringLiteral("choiceAcceptButton"));
    accept->setAccessibleName(request.acceptText);
    accept->setDefault(true);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);

    const int total = int(request.items.size());
    // With 2 of 3 keys chosen this shows "2 von 3 ausgewählt" and "Alle auswählen"; with all 3 the
    // button offers "Keine auswählen"; with none the accept button is disabled.
    auto refresh = [=]() {
        count->setText(QStringLiteral("%1 von %2 ausgewählt").arg(chosen->size()).arg(total));
        const bool every = total > 0 && chosen->size() == total;
        all->setText(every ? QStringLiteral("Keine auswählen") : QStringLiteral("Alle auswählen"));
        all->setAccessibleName(all->text());
        accept->setEnabled(!chosen->isEmpty());
        for (int i = 0; i < boxes.size(); ++i) {
            // Without the blocker setChecked() would emit toggled, whose handler edits the list
            // and calls refresh() again in the middle of this loop.
            const QSignalBlocker block(boxes[i]);
            boxes[i]->setChecked(chosen->contains(request.items[i].first));
        }
    };
    for (int i = 0; i < boxes.size(); ++i) {
        const QString key = request.items[i].first;
        QObject::connect(boxes[i], &QCheckBox::toggled, dialog, [=](bool on) {
            // Removing first keeps a key from being listed twice; a box ticked again moves its key
            // to the end.
            chosen->removeAll(key);
            if (on)
                chosen->append(key);
            refresh();
        });
    }
    QObject::connect(all, &QPushButton::clicked, dialog, [=]() {
        // Has to be read before clear() empties the list. With 2 of 3 chosen the click lists all
        // three in item order, with 3 of 3 it leaves none.
        const bool every = total > 0 && chosen->size() == total;
        chosen->clear();
        if (!every)
            for (const auto& item : request.items)
                chosen->append(item.first);
        refresh();
    });
    refresh();
    auto answering = platform::awaitDialog(dialog, [chosen](QDialog& answered) -> std::optional<QStringList> {
        // Accepting with nothing chosen counts as a cancel, so a caller that gets a list can rely
        // on at least one key.
        if (answered.result() != QDialog::Accepted || chosen->isEmpty())
            return std::nullopt;
        return *chosen;
    });
    co_return co_await std::move(answering);
}

} // namespace vexo::forms::ui
