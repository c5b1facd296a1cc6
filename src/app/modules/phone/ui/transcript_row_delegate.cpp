#include "modules/phone/ui/transcript_row_delegate.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <numeric>

#include "core/database/patient.h"
#include "core/module_theme.h"

namespace vexo::phone::ui {

namespace {

using Part = TranscriptRowDelegate::Part;
using Look = TranscriptListModel::Look;

const QString kCopyMark = QStringLiteral("❐");
const QString kPencil = QStringLiteral(" ✎");

bool isGiven(const QString& value) {
    return !value.isEmpty() && value != QLatin1String("-");
}

int markWidth(const QFontMetrics& fm) {
    return fm.horizontalAdvance(kCopyMark) + 10;
}

QFont rowFont(QFont font, const TranscriptListModel::Row& row) {
    if (row.unread)
        font.setWeight(QFont::Black);
    else if (row.look == Look::Selected)
        font.setBold(true);
    return font;
}

// The seven column rectangles of a row.
QList<QRect> columns(const QRect& rect, const QFont& font) {
    QList<int> widths = TranscriptRowDelegate::columnWidths(font);
    const int fixed = std::accumulate(widths.cbegin(), widths.cend(), 0) - widths[2];
    const int room = rect.width() - 2 * TranscriptRowDelegate::kRowMargin -
                     int(widths.size() - 1) * TranscriptRowDelegate::kColumnSpacing - fixed;
    widths[2] = std::max(widths[2], room);
    QList<QRect> out;
    int x = rect.left() + TranscriptRowDelegate::kRowMargin;
    for (const int width : widths) {
        out << QRect(x, rect.top(), width, rect.height());
        x += width + TranscriptRowDelegate::kColumnSpacing;
    }
    return out;
}

QRect rightEnd(const QRect& column, int width) {
    return QRect(column.right() - width + 1, column.top(), width, column.height());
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
    font.setWeight(QFont::Black);
    const QFontMetrics fm(font);
    const int mark = markWidth(fm);
    return {kDotSize + 12,
            fm.horizontalAdvance(QStringLiteral("000000 ✎")) + 8,
            fm.horizontalAdvance(QStringLiteral("Mustermann")),
            fm.horizontalAdvance(QStringLiteral("00.00.0000")) + mark,
            fm.horizontalAdvance(QStringLiteral("0000 000000")) + 2 * mark,
            fm.horizontalAdvance(QStringLiteral("00.00.00")) + 4,
            fm.horizontalAdvance(QStringLiteral("👤+")) + 14};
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
    const QList<QRect> cols = columns(rect, font);
    const int mark = markWidth(QFontMetrics(font));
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
        return namedCopy ? rightEnd(cols[2], mark) : QRect();
    case Part::Dob:
        return isGiven(t.patientBirthDate) ? cols[3].adjusted(0, 0, -mark, 0) : cols[3];
    case Part::CopyDob:
        return isGiven(t.patientBirthDate) ? rightEnd(cols[3], mark) : QRect();
    case Part::Call:
        return phone ? cols[4].adjusted(0, 0, -(t.phoneMismatch ? 2 : 1) * mark, 0) : QRect();
    case Part::CopyPhone:
        return phone ? rightEnd(cols[4].adjusted(0, 0, t.phoneMismatch ? -mark : 0, 0), mark) : QRect();
    case Part::PhoneWarning:
        return t.phoneMismatch ? rightEnd(cols[4], mark) : QRect();
    case Part::Time:
        return cols[5];
    case Part::AddPatient:
        return cols[6];
    }
    return {};
}

std::optional<Part> TranscriptRowDelegate::partAt(const QRect& rect, const QFont& font, const Row& row,
                                                  const QPoint& point) {
    for (const Part part : {Part::Status, Part::EditId, Part::CopyName, Part::Name, Part::CopyDob, Part::Dob,
                            Part::Call, Part::CopyPhone, Part::PhoneWarning, Part::Time, Part::AddPatient})
        if (partRect(rect, font, row, part).contains(point))
            return part;
    return std::nullopt;
}

bool TranscriptRowDelegate::acts(const Row& row, Part part) {
    switch (part) {
    case Part::Name:
    case Part::Dob:
    case Part::Time:
        return false;
    case Part::AddPatient:
        return row.canAddPatient;
    default:
        return true;
    }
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
        QStringList lines;
        for (const QString& line : value.split(QLatin1Char('\n')))
            lines << fm.elidedText(line, Qt::ElideRight, area.width());
        painter->setPen(text);
        painter->drawText(area, Qt::AlignVCenter | Qt::AlignLeft, lines.join(QLatin1Char('\n')));
    };

    const QRect dot = partRect(r, option.font, row, Part::Status);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(statusColour(t.status, option.palette));
    painter->drawEllipse(QRectF(dot).center(), kDotSize / 2.0, kDotSize / 2.0);

    draw(Part::EditId, (t.patientId.isEmpty() ? QStringLiteral("ID...") : t.patientId) + kPencil,
         t.patientId.isEmpty() ? muted : text);
    drawLines(Part::Name, t.getPatientNameTwoLines());
    draw(Part::CopyName, kCopyMark, text, Qt::AlignHCenter);
    draw(Part::Dob, core::Patient::formatDob(t.patientBirthDate), text);
    draw(Part::CopyDob, kCopyMark, text, Qt::AlignHCenter);
    if (isGiven(t.patientPhoneNumber)) {
        QFont link = font;
        link.setUnderline(true);
        painter->setFont(link);
        draw(Part::Call, t.patientPhoneNumber, option.palette.color(QPalette::Link));
        painter->setFont(font);
        draw(Part::CopyPhone, kCopyMark, text, Qt::AlignHCenter);
    } else {
        const QRect phone = columns(r, option.font)[4];
        painter->setPen(text);
        painter->drawText(phone.adjusted(2, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("-"));
    }
    draw(Part::PhoneWarning, QStringLiteral("⚠"), status.warning.darker(130), Qt::AlignHCenter);
    drawLines(Part::Time, t.getFormattedDateTwoLines());
    draw(Part::AddPatient, QStringLiteral("👤+"), row.canAddPatient ? text : muted, Qt::AlignHCenter);
    painter->restore();
}

QSize TranscriptRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    QFont font = option.font;
    font.setWeight(QFont::Black);
    const QFontMetrics fm(font);
    const QList<int> widths = columnWidths(option.font);
    const int width = std::accumulate(widths.cbegin(), widths.cend(), 0) + 2 * kRowMargin +
                      int(widths.size() - 1) * kColumnSpacing;
    return {width, std::max(2 * fm.lineSpacing(), kDotSize + 12) + 8};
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
