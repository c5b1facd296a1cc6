#pragma once

#include "platform/coro.h"

#include <QDialog>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;

namespace vexo::forms::run {

// "Eingabe erforderlich": a form run asks for a result value the completed form did not yield. The
// prompt above one empty text field that has the focus; "Abbrechen" gives nothing, "OK" the text as
// typed (possibly empty).
class AskStringDialog : public QDialog {
    Q_OBJECT
public:
    explicit AskStringDialog(const QString& prompt, QWidget* parent = nullptr);
    QString text() const;

    // Opens the dialog window-modal over parent and completes when it closes.
    static QCoro::Task<std::optional<QString>> ask(QWidget* parent, QString prompt);

private:
    QLineEdit* m_field;
};

} // namespace vexo::forms::run
