#include "modules/phone/ui/transcript_row_delegate.h"
#include "modules/phone/transcript.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <limits>
#include <numeric>

#include "core/app_icons.h"
#include "core/database/patient.h"
#include "core/module_theme.h"

namespace vexo::phone::ui {

namespace {

using Part = TranscriptRowDelegate::Part;
using Look = TranscriptListModel::Look;

// The small icons of a row follow the text size.
int iconSide(const QFontMetrics& fm) {
    return fm.height();
}

int markWidth(const QFontMetrics& fm) {
    return iconSide(fm) + 8;
}

QFont heaviest(QFont font) {
    font.setWeight(QFont::Black);
    return font;
}

QFont rowFont(QFont font, const TranscriptListModel::Row& row) {
    if (row.unread)
        font.setWeight(QFont::Black);
    else if (row.look == Look::Selected)
        font.setBold(true);
    return font;
}

// A mark at the column's end; none when the column is too narrow for it (a narrow list).
QRect rightEnd(const QRect& column, int width) {
    if (column.width() < width)
        return {};
    return QRect(column.right() - width + 1, column.top(), width, column.height());
}

// A copy mark right after the text of the value it copies (not at the far end of a wide column); at
// the column's end when the text fills it.
QRect besideText(const QRect& column, int textWidth, int width) {
    if (column.width() < width)
        return {};
    const int x = std::min(column.left() + 2 + textWidth + 2, column.right() - width + 1);
    return QRect(x, column.top(), width, column.height());
}

// The widest line of a value as a column shows it: on one line in a narrow list.
int linesWidth(const QFontMetrics& fm, const QString& value, const QRect& column) {
    const bool oneLine = column.height() < 2 * fm.lineSpacing();
    int widest = 0;
    for (const QString& line : oneLine
                                   ? QStringList{QString(value).replace(QLatin1Char('\n'), QLatin1Char(' '))}
                                   : value.split(QLatin1Char('\n')))
        widest = std::max(widest, fm.horizontalAdvance(line));
    return widest;
}

QColor statusColour(const QString& status, const QPalette& palette) {
    const core::StatusColours& colours = core::StatusColours::standard();
    if (status == QLatin1String(Transcript::kDone))
        return colours.success;
    if (status == QLatin1String(Transcript::kInProgress))
        return colours.warning.darker(115);
    if (status == QLatin1String(Transcript::kPriority))
        return colours.error;
    return palette.color(QPalette::Mid);
}

} // namespace

QList<int> TranscriptRowDelegate::columnWidths(QFont font) {
    // Asked for every part of every painted row: measured once per font, not at each question.
    static QFont measured;
    static QList<int> widths;
    font = heaviest(font);
    if (!widths.isEmpty() && font == measured)
        return widths;
    const QFontMetrics fm(font);
    const int mark = markWidth(fm);
    measured = font;
    widths = {kDotSize + 12, fm.horizontalAdvance(QStringLiteral("000000")) + mark + 4,
              fm.horizontalAdvance(QStringLiteral("Mustermann")),
              fm.horizontalAdvance(QStringLiteral("00.00.0000")) + mark + 4,
              // A long number as callers leave it, with country code and separators.
              fm.horizontalAdvance(QStringLiteral("+49 (000) 0000-000")) + 2 * mark + 4,
              fm.horizontalAdvance(QStringLiteral("00.00.00")) + 4, iconSide(fm) + 14};
    return widths;
}

namespace {

using Widths = QList<int>;

bool fitsOneBand(int width, const Widths& widths) {
    const int room = width - 2 * TranscriptRowDelegate::kRowMargin -
                     int(widths.size() - 1) * TranscriptRowDelegate::kColumnSpacing;
    return std::accumulate(widths.cbegin(), widths.cend(), 0) <= room;
}

// The room between the status column and the person button, where a narrow row stacks its columns.
int stackedSpan(int width, const Widths& widths) {
    return std::max(0, width - 2 * TranscriptRowDelegate::kRowMargin - widths[0] - widths[6] -
                           2 * TranscriptRowDelegate::kColumnSpacing);
}

int timeWidth(const QFontMetrics& fm, int span) {
    return std::min(span, fm.horizontalAdvance(QStringLiteral("00.00.00 00:00")) + 4);
}

} // namespace

int TranscriptRowDelegate::textLines(int width, const QFont& font) {
    const Widths widths = columnWidths(font);
    if (fitsOneBand(width, widths))
        return 2;
    // Two lines of columns while the name beside the birth date and the time stays readable on its
    // one line; below that the name gets a line of its own.
    const QFontMetrics fm(heaviest(font));
    const int span = stackedSpan(width, widths);
    const int readable = fm.horizontalAdvance(QStringLiteral("Mustermann, Erika")) + markWidth(fm);
    return span - timeWidth(fm, span) - widths[3] - 2 * kColumnSpacing >= readable ? 2 : 3;
}

QList<QRect> TranscriptRowDelegate::columnRects(const QRect& rect, const QFont& font) {
    const Widths widths = columnWidths(font);
    const int left = rect.left() + kRowMargin;
    QList<QRect> out;
    if (fitsOneBand(rect.width(), widths)) {
        const int room = rect.width() - 2 * kRowMargin - int(widths.size() - 1) * kColumnSpacing;
        const int missing = std::accumulate(widths.cbegin(), widths.cend(), 0) - room;
        int x = left;
        for (int i = 0; i < widths.size(); ++i) {
            const int width = i == 2 ? widths[i] - missing : widths[i]; // the name takes what is left
            out << QRect(x, rect.top(), width, rect.height());
            x += width + kColumnSpacing;
        }
        return out;
    }
    // Too narrow for one band of seven columns (a 1024 wide window, large text): the columns stack
    // into lines between the dot and the person button. With two lines, name, birth date and time
    // stand above; with three, the name stands alone on the first and birth date and time follow.
    // Number and phone are always the last line, where both stay whole while a usual phone number and
    // six digits fit; on a line with the time the birth date is cut short last.
    const QFontMetrics fm(heaviest(font));
    const int spacing = kColumnSpacing;
    const int lines = textLines(rect.width(), font);
    const auto line = [&rect, lines](int i) {
        const int height = rect.height() / lines;
        return QRect(rect.left(), rect.top() + i * height, rect.width(),
                     i == lines - 1 ? rect.height() - i * height : height);
    };
    const QRect nameLine = line(0);
    const QRect dateLine = line(lines - 2);
    const QRect phoneLine = line(lines - 1);
    const int middle = left + widths[0] + spacing;
    const int span = stackedSpan(rect.width(), widths);
    const int end = middle + span + spacing; // the person button's left
    const int time =
        lines == 3 ? std::clamp(span - widths[3] - spacing, 0, timeWidth(fm, span)) : timeWidth(fm, span);
    const int nameRoom = lines == 3 ? 0 : widths[2] + spacing;
    const int dob = std::clamp(span - time - nameRoom - spacing, 0, widths[3]);
    const int name = lines == 3 ? span : std::max(0, span - time - dob - 2 * spacing);
    const int dobLeft = lines == 3 ? middle : middle + name + spacing;
    // The phone number keeps the room of a usual number with its copy mark, then the patient number
    // takes its whole width, and the phone the rest (up to a long number with both marks). Only below
    // that does the patient number give way, down to three digits; then the phone does.
    const int fewest = fm.horizontalAdvance(QStringLiteral("000")) + markWidth(fm);
    const int usualPhone =
        std::min(widths[4], fm.horizontalAdvance(QStringLiteral("0000 00000000")) + markWidth(fm) + 4);
    const int phoneFirst = std::min(usualPhone, std::max(0, span - spacing - fewest));
    const int number = std::clamp(span - phoneFirst - spacing, 0, widths[1]);
    const int phone = std::min(widths[4], std::max(0, span - spacing - number));
    const auto column = [](int x, int width, const QRect& band) {
        return QRect(x, band.top(), width, band.height());
    };
    out << column(left, widths[0], rect)                       // status
        << column(middle, number, phoneLine)                   // number
        << column(middle, name, nameLine)                      // name
        << column(dobLeft, dob, dateLine)                      // birth date
        << column(middle + number + spacing, phone, phoneLine) // phone
        << column(middle + span - time, time, dateLine)        // time
        << column(end, widths[6], rect);                       // person button
    return out;
}

QString TranscriptRowDelegate::statusToolTip(const Transcript& t) {
    if (t.statusUpdatedBy.isEmpty() || t.statusUpdatedAt.isEmpty())
        return QStringLiteral("Status ändern");
    QString tip = QStringLiteral("Geändert von: ") + t.statusUpdatedBy + QStringLiteral(" am ") +
                  formatNoteTime(t.statusUpdatedAt);
    if (!t.assignedUser.isEmpty())
        tip += QStringLiteral("\nZugewiesen an: ") + t.assignedUser;
    return tip;
}

QRect TranscriptRowDelegate::partRect(const QRect& rect, const QFont& font, const Row& row, Part part) {
    const Transcript& t = row.transcript;
    const QList<QRect> cols = columnRects(rect, font);
    const int mark = markWidth(QFontMetrics(heaviest(font)));
    const QFontMetrics shown(rowFont(font, row));
    const bool namedCopy = t.getPatientName() != QLatin1String("Unbekannt");
    const bool phone = isGiven(t.patientPhoneNumber);
    switch (part) {
    case Part::Status: {
        const int side = kDotSize + 12;
        return QRect(cols[0].left(), cols[0].center().y() - side / 2, side, side);
    }
    case Part::EditId:
        return cols[1];
    case Part::Name:
        return namedCopy ? cols[2].adjusted(0, 0, -mark, 0) : cols[2];
    case Part::CopyName:
        return namedCopy ? besideText(cols[2], linesWidth(shown, t.getPatientNameTwoLines(), cols[2]), mark)
                         : QRect();
    case Part::Dob:
        return isGiven(t.patientBirthDate) ? cols[3].adjusted(0, 0, -mark, 0) : cols[3];
    case Part::CopyDob:
        return isGiven(t.patientBirthDate)
                   ? besideText(cols[3],
                                shown.horizontalAdvance(core::Patient::formatDob(t.patientBirthDate)), mark)
                   : QRect();
    case Part::Call:
        return phone ? cols[4].adjusted(0, 0, -(t.phoneMismatch ? 2 : 1) * mark, 0) : QRect();
    case Part::CopyPhone:
        return phone ? besideText(cols[4].adjusted(0, 0, t.phoneMismatch ? -mark : 0, 0),
                                  shown.horizontalAdvance(t.patientPhoneNumber), mark)
                     : QRect();
    case Part::PhoneWarning: {
        // Right after the copy mark.
        const QRect copy = partRect(rect, font, row, Part::CopyPhone);
        if (!t.phoneMismatch)
            return {};
        return copy.isEmpty() ? rightEnd(cols[4], mark) : copy.translated(mark, 0);
    }
    case Part::Time:
        return cols[5];
    case Part::AddPatient:
        return cols[6];
    }
    return {};
}

std::optional<Part> TranscriptRowDelegate::partAt(const QRect& rect, const QFont& font, const Row& row,
                                                  const QPoint& point) {
    // A copy mark stands within its value's column, right after the text: it is asked before the value.
    for (const Part part : {Part::Status, Part::EditId, Part::CopyName, Part::Name, Part::CopyDob, Part::Dob,
                            Part::CopyPhone, Part::PhoneWarning, Part::Call, Part::Time, Part::AddPatient})
        if (partRect(rect, font, row, part).contains(point))
            return part;
    return std::nullopt;
}

bool TranscriptRowDelegate::acts(const Row& row, Part part) {
    // The keyboard's row menu asks this too: what the row does not show is not offered there either.
    const Transcript& t = row.transcript;
    switch (part) {
    case Part::Name:
    case Part::Dob:
    case Part::Time:
        return false;
    case Part::CopyName:
        return t.getPatientName() != QLatin1String("Unbekannt");
    case Part::CopyDob:
        return isGiven(t.patientBirthDate);
    case Part::Call:
    case Part::CopyPhone:
        return isGiven(t.patientPhoneNumber);
    case Part::PhoneWarning:
        return t.phoneMismatch;
    case Part::AddPatient:
        return row.canAddPatient;
    case Part::Status:
    case Part::EditId:
        return true;
    }
    return false;
}

QString TranscriptRowDelegate::toolTip(const Row& row, Part part) {
    const Transcript& t = row.transcript;
    switch (part) {
    case Part::Status:
        return statusToolTip(t);
    case Part::EditId:
        return QStringLiteral("Patienten-ID ändern");
    case Part::CopyName:
        return QStringLiteral("Name kopieren");
    case Part::CopyDob:
        return QStringLiteral("Geburtsdatum kopieren");
    case Part::Call:
        return QStringLiteral("Anrufen: ") + t.patientPhoneNumber;
    case Part::CopyPhone:
        return QStringLiteral("Telefonnummer kopieren");
    case Part::PhoneWarning:
        return QStringLiteral("Nummer weicht ab! (In DB: ") +
               (t.databasePhone.isEmpty() ? QStringLiteral("Keine") : t.databasePhone) +
               QStringLiteral(")\nKlicken, um in T2med zu aktualisieren.");
    case Part::AddPatient:
        return row.canAddPatient ? QStringLiteral("Datenbank aktualisieren/hinzufügen")
                                 : QStringLiteral("Daten bereits in der DB");
    case Part::Name:
    case Part::Dob:
    case Part::Time:
        break;
    }
    return {};
}

void TranscriptRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const auto* model = qobject_cast<const TranscriptListModel*>(index.model());
    if (!model)
        return;
    const Row& row = model->row(index.row());
    const Transcript& t = row.transcript;
    const core::ModuleTheme& theme = core::ModuleTheme::byIndex(0);
    const core::StatusColours& status = core::StatusColours::standard();
    QColor background;
    switch (row.look) {
    case Look::Selected:
        background = theme.lightTint;
        break;
    case Look::Priority:
        background = status.errorTint;
        break;
    case Look::InProgress:
        background = status.warning;
        background.setAlpha(50);
        break;
    case Look::Plain:
        if (index.row() % 2)
            background = theme.backgroundTint;
        break;
    }
    painter->save();
    if (background.isValid())
        painter->fillRect(option.rect, background);
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(QPen(theme.primary, 2));
        painter->drawRect(option.rect.adjusted(1, 1, -1, -1));
    }
    const QRect& r = option.rect;
    const QFont font = rowFont(option.font, row);
    painter->setFont(font);
    const QFontMetrics fm(font);
    const int side = iconSide(QFontMetrics(heaviest(option.font)));
    const auto drawIcon = [&](const QRect& area, core::AppIcon icon, bool enabled = true) {
        if (area.isEmpty())
            return;
        const QRect square(area.center().x() - side / 2, area.center().y() - side / 2, side, side);
        core::appIcon(icon).paint(painter, square, Qt::AlignCenter,
                                  enabled ? QIcon::Normal : QIcon::Disabled);
    };
    const QColor text = option.palette.color(QPalette::WindowText);
    const QColor muted = option.palette.color(QPalette::PlaceholderText);
    const auto draw = [&](Part part, const QString& value, const QColor& colour,
                          int flags = Qt::AlignVCenter) {
        const QRect area = partRect(r, option.font, row, part);
        if (area.isEmpty())
            return;
        painter->setPen(colour);
        painter->drawText(area.adjusted(2, 0, -2, 0), flags | Qt::AlignVCenter,
                          fm.elidedText(value, Qt::ElideRight, area.width() - 4));
    };
    const auto drawLines = [&](Part part, const QString& value) {
        const QRect area = partRect(r, option.font, row, part).adjusted(2, 0, -2, 0);
        // A column of one line (a narrow list) shows both parts on it.
        const bool oneLine = area.height() < 2 * fm.lineSpacing();
        QStringList lines;
        for (const QString& line :
             oneLine ? QStringList{QString(value).replace(QLatin1Char('\n'), QLatin1Char(' '))}
                     : value.split(QLatin1Char('\n')))
            lines << fm.elidedText(line, Qt::ElideRight, area.width());
        painter->setPen(text);
        painter->drawText(area, Qt::AlignVCenter | Qt::AlignLeft, lines.join(QLatin1Char('\n')));
    };

    const QRect dot = partRect(r, option.font, row, Part::Status);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(statusColour(t.status, option.palette));
    painter->drawEllipse(QRectF(dot).center(), kDotSize / 2.0, kDotSize / 2.0);

    // The number with the pencil mark after it: the whole cell opens the number's dialog.
    const QRect idCell = partRect(r, option.font, row, Part::EditId);
    const int mark = markWidth(QFontMetrics(heaviest(option.font)));
    // "-" is the analysis server's word for no number, like an empty one.
    const bool hasNumber = isGiven(t.patientId);
    const QString number = hasNumber ? t.patientId : QStringLiteral("ID...");
    const QRect numberArea = idCell.adjusted(2, 0, -mark, 0);
    const QString shownNumber = fm.elidedText(number, Qt::ElideRight, numberArea.width());
    painter->setPen(hasNumber ? text : muted);
    painter->drawText(numberArea, Qt::AlignVCenter | Qt::AlignLeft, shownNumber);
    drawIcon(
        QRect(numberArea.left() + fm.horizontalAdvance(shownNumber), idCell.top(), mark, idCell.height()),
        core::AppIcon::Edit);
    drawLines(Part::Name, t.getPatientNameTwoLines());
    drawIcon(partRect(r, option.font, row, Part::CopyName), core::AppIcon::Copy);
    draw(Part::Dob, core::Patient::formatDob(t.patientBirthDate), text);
    drawIcon(partRect(r, option.font, row, Part::CopyDob), core::AppIcon::Copy);
    if (isGiven(t.patientPhoneNumber)) {
        QFont link = font;
        link.setUnderline(true);
        painter->setFont(link);
        draw(Part::Call, t.patientPhoneNumber, option.palette.color(QPalette::Link));
        painter->setFont(font);
        drawIcon(partRect(r, option.font, row, Part::CopyPhone), core::AppIcon::Copy);
    } else {
        const QRect phone = columnRects(r, option.font)[4];
        painter->setPen(text);
        painter->drawText(phone.adjusted(2, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("-"));
    }
    drawIcon(partRect(r, option.font, row, Part::PhoneWarning), core::AppIcon::Warning);
    drawLines(Part::Time, t.getFormattedDateTwoLines());
    drawIcon(partRect(r, option.font, row, Part::AddPatient), core::AppIcon::AddPatient, row.canAddPatient);
    painter->restore();
}

int TranscriptRowDelegate::readableWidth(const QFont& font) {
    const Widths widths = columnWidths(font);
    const QFontMetrics fm(heaviest(font));
    const int stacked = std::max(widths[1] + kColumnSpacing + widths[4],
                                 widths[3] + kColumnSpacing + timeWidth(fm, std::numeric_limits<int>::max()));
    return 2 * kRowMargin + widths[0] + widths[6] + 2 * kColumnSpacing + stacked;
}

int TranscriptRowDelegate::rowHeight(int width, const QFont& font) {
    const QFontMetrics fm(heaviest(font));
    return std::max(textLines(width, font) * fm.lineSpacing(), kDotSize + 12) + 8;
}

QSize TranscriptRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // No width of its own: a row is as wide as the list and cuts its texts short, so the list never
    // scrolls sideways (a click would otherwise scroll the number column out of sight). Its height
    // follows the lines the list's width leaves it.
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    return {1, rowHeight(view ? view->viewport()->width() : option.rect.width(), option.font)};
}

bool TranscriptRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                        const QStyleOptionViewItem& option, const QModelIndex& index) {
    const auto* rows = qobject_cast<const TranscriptListModel*>(model);
    if (!rows || !index.isValid())
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const Row& row = rows->row(index.row());
    const QString id = row.transcript.id;
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
        Q_EMIT selectRequested(id);
        return true;
    }
    if (event->type() != QEvent::MouseButtonRelease)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const std::optional<Part> part = partAt(option.rect, option.font, row, mouse->position().toPoint());
    if (part && acts(row, *part)) {
        const QRect area = partRect(option.rect, option.font, row, *part);
        const QPoint anchor =
            option.widget ? option.widget->mapToGlobal(area.bottomLeft()) : area.bottomLeft();
        Q_EMIT partClicked(id, *part, anchor);
        return true;
    }
    // The disabled person button swallows its click like a disabled button.
    if (part != Part::AddPatient)
        Q_EMIT selectRequested(id);
    return true;
}

bool TranscriptRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                      const QStyleOptionViewItem& option, const QModelIndex& index) {
    const auto* rows = qobject_cast<const TranscriptListModel*>(index.model());
    if (event->type() == QEvent::ToolTip && rows && index.isValid()) {
        const Row& row = rows->row(index.row());
        const std::optional<Part> part = partAt(option.rect, option.font, row, event->pos());
        const QString tip = part ? toolTip(row, *part) : QString();
        if (!tip.isEmpty()) {
            QToolTip::showText(event->globalPos(), tip, view);
            return true;
        }
        QToolTip::hideText();
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

} // namespace vexo::phone::ui
