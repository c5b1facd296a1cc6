#pragma once

#include <QDialog>

class QLineEdit;

namespace vexo::forms::tablet {

// "Tablet erfolgreich verbunden!": asks for the new tablet's name. No cancel: an empty name adds
// no tablet.
class TabletNameDialog : public QDialog {
    Q_OBJECT
public:
    explicit TabletNameDialog(QWidget* parent = nullptr);
    // The name as typed, trimmed.
    QString name() const;

private:
    QLineEdit* m_field;
};

} // namespace vexo::forms::tablet
