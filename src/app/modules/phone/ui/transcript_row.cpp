/*
 * Builds one transcript as a row of live child widgets, laid out in seven cells. The constructor
 * reads the transcript once, takes all cell widths from columnWidths and fills the cells from left
 * to right; no method here refreshes them, so changed data needs a new row. Button clicks leave as
 * signals carrying the stored id or a value captured at construction, and what follows is up to
 * the receiver. The look is kept for paintEvent, which tints the background under the cells, while
 * the unread flag only affects the font.
 */
#include "modules/phone/ui/transcript_row.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

#include "core/database/patient.h"
#include "core/module_theme.h"

namespace vexo::phone::ui {

namespace {

// The dot's diameter in pixels. The button around it is 12 larger, 14 + 12 = 26, and columnWidths
// reserves the same sum for the status column, so both places have to change together.
constexpr int kDotSize = 14;

// The status as a coloured dot; the colours are the program's status colours.
class StatusDot : public QToolButton {
public:
    StatusDot(const QString& status, QWidget* parent)
        : QToolButton(parent)
        , m_status(status) {
        setAutoRaise(true);
        setFixedSize(kDotSize + 12, kDotSize + 12);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // The base class paints first, so the button's hover and pressed look lies under the dot
    // instead of covering it.
    void paintEvent(QPaintEvent* event) override {
        QToolButton::paintEvent(event);
        const core::StatusColours& colours = core::StatusColours::standard();
        // A status that matches none of the three known values keeps this neutral palette colour.
        QColor colour = palette().color(QPalette::Mid);
        if (m_status == QLatin1String(Transcript::kDone))
            colour = colours.success;
        else if (m_status == QLatin1String(Transcript::kInProgress))
            colour = colours.warning.darker(115);
        else if (m_status == QLatin1String(Transcript::kPriority))
            colour = colours.error;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        // The centre is taken in floating point: a 26 pixel button gives 13.0, where the integer
        // QRect::center() would give 12 and shift the dot. A radius of 7 then leaves 6 pixels on
        // each side.
        painter.drawEllipse(QRectF(rect()).center(), kDotSize / 2.0, kDotSize / 2.0);
    }

private:
    QString m_status;
};

// The button has no parent yet. The caller must add it to a layout from column(), which hands it
// to that column's box and so to the row.
QToolButton* markButton(const QString& text, const QString& objectName, const QString& accessible,
                        const QString& tip) {
    auto* button = new QToolButton;
    button->setText(text);
    button->setObjectName(objectName);
    button->setAccessibleName(accessible);
    button->setToolTip(tip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLabel* cell(const QString& text, int stretch, QHBoxLayout* layout) {
    auto* label = new QLabel(text);
    // Without text interaction the label leaves mouse presses alone, so a click on plain text
    // reaches the row and selects it.
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    layout->addWidget(label, stretch);
    return label;
}

// One column of the row: fixed to the width the heading uses, the name column stretching from its minimum.
QHBoxLayout* column(QHBoxLayout* row, int width, bool stretch) {
    auto* box = new QWidget;
    if (stretch)
        box->setMinimumWidth(width);
    else
        box->setFixedWidth(width);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    // Only a stretching column gets a stretch factor, so spare width goes to the name and the
    // fixed columns stay aligned from row to row.
    row->addWidget(box, stretch ? 1 : 0);
    return layout;
}

// A lone "-" counts as no value, just like an empty text, so such a cell offers no copy or call
// button.
bool isGiven(const QString& value) {
    return !value.isEmpty() && value != QLatin1String("-");
}

} // namespace

QList<int> TranscriptRow::columnWidths(QFont font) {
    font.setWeight(QFont::Black);
    const QFontMetrics fm(font);
    // Room for one small mark button: the glyph plus 10 pixels. If the glyph measures 12, a mark
    // takes 22 and the phone column reserves 44 for its copy and warning marks.
    const int mark = fm.horizontalAdvance(QStringLiteral("❐")) + 10;
    // The order is fixed: the constructor picks its columns by index, from 0 for the status to 6
    // for the person button.
    return {kDotSize + 12,
            fm.horizontalAdvance(QStringLiteral("000000 ✎")) + 8,
            fm.horizontalAdvance(QStringLiteral("Mustermann")),
            fm.horizontalAdvance(QStringLiteral("00.00.0000")) + mark,
            fm.horizontalAdvance(QStringLiteral("0000 000000")) + 2 * mark,
            fm.horizontalAdvance(QStringLiteral("00.00.00")) + 4,
            fm.horizontalAdvance(QStringLiteral("👤+")) + 14};
}

QString TranscriptRow::statusToolTip(const Transcript& t) {
    // Both the user and the time must be known; with either missing, the tip falls back to the
    // plain prompt and leaves out the assignment too.
    if (t.statusUpdatedBy.isEmpty() || t.statusUpdatedAt.isEmpty())
        return QStringLiteral("Status ändern");
    QString tip = QStringLiteral("Geändert von: ") + t.statusUpdatedBy + QStringLiteral(" am ") +
                  formatNoteTime(t.statusUpdatedAt);
    if (!t.assignedUser.isEmpty())
        tip += QStringLiteral("\nZugewiesen an: ") + t.assignedUser;
    return tip;
}

TranscriptRow::TranscriptRow(const Transcript& t, Look look, bool unread, bool canAddPatient, QWidget* parent)
    : QFrame(parent)
    , m_id(t.id)
    , m_look(look) {
    setObjectName(QStringLiteral("transcriptRow_") + t.id);
    setAccessibleName(QStringLiteral("Transkript ") + t.getPatientName());
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    // Unread outranks selected, so a selected unread row stays at the heavier weight. The font is
    // set before the cells are built because the phone text below is shortened with this font's
    // metrics.
    QFont rowFont = font();
    if (unread)
        rowFont.setWeight(QFont::Black);
    else if (look == Look::Selected)
        rowFont.setBold(true);
    setFont(rowFont);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kRowMargin, 4, kRowMargin, 4);
    layout->setSpacing(kColumnSpacing);
    const QList<int> widths = columnWidths(font());

    m_dot = new StatusDot(t.status, this);
    m_dot->setObjectName(QStringLiteral("statusDot_") + t.id);
    m_dot->setAccessibleName(QStringLiteral("Status ändern"));
    m_dot->setToolTip(statusToolTip(t));
    column(layout, widths[0], false)->addWidget(m_dot);
    connect(m_dot, &QToolButton::clicked, this, [this]() { Q_EMIT statusMenuRequested(m_id, m_dot); });

    const bool hasId = !t.patientId.isEmpty();
    QToolButton* id = markButton((hasId ? t.patientId : QStringLiteral("ID...")) + QStringLiteral(" ✎"),
                                 QStringLiteral("editId_") + t.id, QStringLiteral("Patienten-ID ändern"),
                                 QStringLiteral("Patienten-ID ändern"));
    if (!hasId)
        id->setProperty("role", QStringLiteral("muted"));
    column(layout, widths[1], false)->addWidget(id);
    connect(id, &QToolButton::clicked, this, [this]() { Q_EMIT editIdRequested(m_id); });

    QHBoxLayout* nameBox = column(layout, widths[2], true);
    QLabel* name = cell(t.getPatientNameTwoLines(), 1, nameBox);
    name->setObjectName(QStringLiteral("name_") + t.id);
    const QString fullName = t.getPatientName();
    // A row named "Unbekannt" gets no copy button. Otherwise the copied text is the full name, not
    // the two-line form the label shows.
    if (fullName != QLatin1String("Unbekannt")) {
        QToolButton* copy = markButton(QStringLiteral("❐"), QStringLiteral("copyName_") + t.id,
                                       QStringLiteral("Name kopieren"), QStringLiteral("Name kopieren"));
        nameBox->addWidget(copy);
        connect(copy, &QToolButton::clicked, this, [this, fullName]() {
            Q_EMIT copyRequested(fullName, QStringLiteral("Name in Zwischenablage kopiert"));
        });
    }

    QHBoxLayout* dobBox = column(layout, widths[3], false);
    const QString dob = core::Patient::formatDob(t.patientBirthDate);
    cell(dob, 1, dobBox);
    // The raw value decides whether there is a button, while the formatted date is what is shown
    // and copied.
    if (isGiven(t.patientBirthDate)) {
        QToolButton* copy =
            markButton(QStringLiteral("❐"), QStringLiteral("copyDob_") + t.id,
                       QStringLiteral("Geburtsdatum kopieren"), QStringLiteral("Geburtsdatum kopieren"));
        dobBox->addWidget(copy);
        connect(copy, &QToolButton::clicked, this, [this, dob]() {
            Q_EMIT copyRequested(dob, QStringLiteral("Datum in Zwischenablage kopiert"));
        });
    }

    QHBoxLayout* phoneBox = column(layout, widths[4], false);
    const QString phone = t.patientPhoneNumber;
    if (isGiven(phone)) {
        // Both mark widths and 16 pixels of button padding come off the column, whether or not the
        // warning appears. If the sample number measures 90 pixels, about 74 remain for the text.
        // Only the label is shortened; the tooltip and the signals carry the whole number.
        const int room = widths[4] - 2 * (fontMetrics().horizontalAdvance(QStringLiteral("❐")) + 10) - 16;
        QToolButton* call =
            markButton(fontMetrics().elidedText(phone, Qt::ElideRight, room), QStringLiteral("call_") + t.id,
                       QStringLiteral("Anrufen: ") + phone, QStringLiteral("Anrufen: ") + phone);
        QFont link = call->font();
        link.setUnderline(true);
        call->setFont(link);
        phoneBox->addWidget(call, 1);
        connect(call, &QToolButton::clicked, this, [this, phone]() { Q_EMIT callRequested(phone); });
        QToolButton* copy =
            markButton(QStringLiteral("❐"), QStringLiteral("copyPhone_") + t.id,
                       QStringLiteral("Telefonnummer kopieren"), QStringLiteral("Telefonnummer kopieren"));
        phoneBox->addWidget(copy);
        connect(copy, &QToolButton::clicked, this, [this, phone]() {
            Q_EMIT copyRequested(phone, QStringLiteral("Telefonnummer in Zwischenablage kopiert"));
        });
    } else {
        cell(QStringLiteral("-"), 1, phoneBox);
    }
    // Independent of the branch above: the warning also appears beside the "-" of a transcript
    // without a number.
    if (t.phoneMismatch) {
        QToolButton* warning =
            markButton(QStringLiteral("⚠"), QStringLiteral("phoneWarning_") + t.id,
                       QStringLiteral("Nummer weicht ab, in T2med aktualisieren"),
                       QStringLiteral("Nummer weicht ab! (In DB: ") +
                           (t.databasePhone.isEmpty() ? QStringLiteral("Keine") : t.databasePhone) +
                           QStringLiteral(")\nKlicken, um in T2med zu aktualisieren."));
        warning->setProperty("role", QStringLiteral("warning"));
        phoneBox->addWidget(warning);
        connect(warning, &QToolButton::clicked, this, [this]() { Q_EMIT phoneUpdateRequested(m_id); });
    }

    QLabel* time = cell(t.getFormattedDateTwoLines(), 1, column(layout, widths[5], false));
    time->setObjectName(QStringLiteral("time_") + t.id);

    QToolButton* person = markButton(QStringLiteral("👤+"), QStringLiteral("addPatient_") + t.id,
                                     QStringLiteral("Datenbank aktualisieren/hinzufügen"),
                                     canAddPatient ? QStringLiteral("Datenbank aktualisieren/hinzufügen")
                                                   : QStringLiteral("Daten bereits in der DB"));
    // The button is disabled rather than left out, so the column keeps its content and the tooltip
    // can say why nothing is offered.
    person->setEnabled(canAddPatient);
    column(layout, widths[6], false)->addWidget(person);
    connect(person, &QToolButton::clicked, this, [this]() { Q_EMIT addPatientRequested(m_id); });
}

void TranscriptRow::mousePressEvent(QMouseEvent* event) {
    // Selection happens on the press, not the release. The base class still handles the event
    // afterwards, so a receiver must not delete the row directly inside this signal.
    if (event->button() == Qt::LeftButton)
        Q_EMIT selectRequested(m_id);
    QFrame::mousePressEvent(event);
}

void TranscriptRow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        Q_EMIT selectRequested(m_id);
        // Returning here keeps the key accepted, so it does not travel on to the parent; other
        // keys go to the base class.
        return;
    }
    QFrame::keyPressEvent(event);
}

void TranscriptRow::paintEvent(QPaintEvent* event) {
    const core::ModuleTheme& theme = core::ModuleTheme::byIndex(0);
    const core::StatusColours& status = core::StatusColours::standard();
    // Stays invalid for a plain row, which skips the fill below and lets the parent's background
    // show.
    QColor background;
    switch (m_look) {
    case Look::Selected:
        background = theme.lightTint;
        break;
    case Look::Priority:
        background = status.errorTint;
        break;
    case Look::InProgress:
        // A copy of the shared status colour, so the alpha of 50 out of 255, about a fifth,
        // affects this row alone.
        background = status.warning;
        background.setAlpha(50);
        break;
    case Look::Alternate:
        background = theme.backgroundTint;
        break;
    case Look::Plain:
        break;
    }
    QPainter painter(this);
    if (background.isValid())
        painter.fillRect(rect(), background);
    if (hasFocus()) {
        painter.setPen(QPen(theme.primary, 2));
        // The 2 pixel pen is centred on the outline, so moving it in by 1 keeps the whole focus
        // frame inside the row instead of clipping its outer half.
        painter.drawRect(rect().adjusted(1, 1, -1, -1));
    }
    // The painter must end before the base class paints, since that opens its own painter and a
    // widget can have only one active at a time.
    painter.end();
    QFrame::paintEvent(event);
}

} // namespace vexo::phone::ui
