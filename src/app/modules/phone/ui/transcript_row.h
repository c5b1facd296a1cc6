#pragma once

#include <QFontMetrics>
#include <QFrame>
#include <QList>
#include <QString>

#include "modules/phone/transcript.h"

class QToolButton;

namespace vexo::phone::ui {

// One line of the transcript list: status dot, patient number, name, birth date, phone, time and the
// person button. The row itself selects its transcript on a click, Enter or Space; the cells report
// their own clicks.
class TranscriptRow : public QFrame {
    Q_OBJECT
public:
    enum class Look { Plain, Alternate, Selected, Priority, InProgress };

    // canAddPatient: the person button is offered (the table lacks what the transcript knows).
    TranscriptRow(const Transcript& transcript, Look look, bool unread, bool canAddPatient,
                  QWidget* parent = nullptr);

    const QString& transcriptId() const { return m_id; }
    Look look() const { return m_look; }
    QToolButton* statusDot() const { return m_dot; }

    static constexpr int kRowMargin = 6;
    static constexpr int kColumnSpacing = 4;
    // The widths of the columns (status, number, name as its minimum, birth date, phone, time, person
    // button), shared by the rows and the list's heading. Measured in the heaviest weight a row uses
    // (unread), so that bold, unread and plain rows keep their columns under the heading.
    static QList<int> columnWidths(QFont font);

    // The dot's tooltip: who changed the status when, and to whom it is assigned.
    static QString statusToolTip(const Transcript& transcript);

Q_SIGNALS:
    void selectRequested(const QString& id);
    void statusMenuRequested(const QString& id, QWidget* anchor);
    void editIdRequested(const QString& id);
    void copyRequested(const QString& text, const QString& notice);
    void callRequested(const QString& number);
    void phoneUpdateRequested(const QString& id);
    void addPatientRequested(const QString& id);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_id;
    Look m_look;
    QToolButton* m_dot = nullptr;
};

} // namespace vexo::phone::ui
