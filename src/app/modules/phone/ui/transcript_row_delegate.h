#pragma once

#include <QFont>
#include <QList>
#include <QRect>
#include <QString>
#include <QStyledItemDelegate>

#include <optional>

#include "modules/phone/ui/transcript_list_model.h"

namespace vexo::phone::ui {

// Paints one line of the transcript list (status dot, patient number, name, birth date, phone, time
// and the person button) and reports clicks on its parts; a click elsewhere, or Space, selects the
// transcript. The same geometry serves painting, clicks and tooltips.
class TranscriptRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class Part {
        Status,
        EditId,
        Name,
        CopyName,
        Dob,
        CopyDob,
        Call,
        CopyPhone,
        PhoneWarning,
        Time,
        AddPatient
    };
    Q_ENUM(Part)
    using Row = TranscriptListModel::Row;

    static constexpr int kRowMargin = 6;
    static constexpr int kColumnSpacing = 4;
    static constexpr int kDotSize = 14;

    using QStyledItemDelegate::QStyledItemDelegate;

    // The widths of the columns (status, number, name as its minimum, birth date, phone, time, person
    // button), shared by the rows and the list's heading. Measured in the heaviest weight a row uses
    // (unread), so that bold, unread and plain rows keep their columns under the heading.
    static QList<int> columnWidths(QFont font);
    // The lines of text a row of this width holds: two, or three in a list too narrow to show the name
    // readably beside the birth date.
    static int textLines(int width, const QFont& font);
    // The height of a row of this width, shared by the rows and the heading.
    static int rowHeight(int width, const QFont& font);
    // The width a row needs to show the number, the phone number and the time whole.
    static int readableWidth(const QFont& font);
    // The column rectangles of a row drawn into rect, shared by the rows and the heading: the name
    // column takes the room left over; in a narrow list the columns stack into lines, where the
    // name, the birth date and the number are cut short and the phone number stays whole.
    static QList<QRect> columnRects(const QRect& rect, const QFont& font);
    // Where a part lies in a row drawn into rect with font; empty when the row does not show it.
    static QRect partRect(const QRect& rect, const QFont& font, const Row& row, Part part);
    // The part under a point; none when it is on no part.
    static std::optional<Part> partAt(const QRect& rect, const QFont& font, const Row& row,
                                      const QPoint& point);
    // Whether clicking the part does something (a copy mark, a link, a button that is enabled); false
    // for a part the row does not show.
    static bool acts(const Row& row, Part part);
    static QString toolTip(const Row& row, Part part);
    // The dot's tooltip: who changed the status when, and to whom it is assigned.
    static QString statusToolTip(const Transcript& transcript);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

Q_SIGNALS:
    void selectRequested(const QString& id);
    // anchor: the part's lower left corner on the screen (where a menu opens).
    void partClicked(const QString& id, vexo::phone::ui::TranscriptRowDelegate::Part part,
                     const QPoint& anchor);
};

} // namespace vexo::phone::ui
