#pragma once

#include <QApplication>
#include <QHelpEvent>
#include <QListView>
#include <QTest>
#include <QToolTip>

#include "modules/phone/ui/transcript_list_model.h"
#include "modules/phone/ui/transcript_row_delegate.h"

namespace vexo::test {

// Works the phone screen's transcript list as a user does: clicks on the parts of a row, keys on the
// list, tooltips where the mouse rests.
class TranscriptListDriver {
public:
    using Part = phone::ui::TranscriptRowDelegate::Part;

    explicit TranscriptListDriver(const QWidget* screen)
        : m_list(screen->findChild<QListView*>(QStringLiteral("transcriptList"))) {}

    QListView* list() const { return m_list; }
    const phone::ui::TranscriptListModel* model() const {
        return m_list ? qobject_cast<const phone::ui::TranscriptListModel*>(m_list->model()) : nullptr;
    }
    const phone::ui::TranscriptListModel::Row* row(const QString& id) const {
        const int at = model() ? model()->rowOf(id) : -1;
        return at < 0 ? nullptr : &model()->row(at);
    }
    // The part in the list's viewport, the row scrolled into view; empty when it is not shown.
    QRect partRect(const QString& id, Part part) const {
        const phone::ui::TranscriptListModel::Row* found = row(id);
        if (!found)
            return {};
        const QModelIndex index = model()->index(model()->rowOf(id));
        m_list->scrollTo(index);
        return phone::ui::TranscriptRowDelegate::partRect(m_list->visualRect(index), m_list->font(), *found,
                                                          part);
    }
    bool click(const QString& id, Part part) const {
        const QRect area = partRect(id, part);
        if (area.isEmpty())
            return false;
        QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {}, area.center());
        return true;
    }
    bool clickRow(const QString& id) const { return click(id, Part::Name); }
    // The tooltip shown when the mouse rests on the part.
    QString toolTip(const QString& id, Part part) const {
        const QRect area = partRect(id, part);
        if (area.isEmpty())
            return {};
        QHelpEvent event(QEvent::ToolTip, area.center(), m_list->viewport()->mapToGlobal(area.center()));
        QApplication::sendEvent(m_list->viewport(), &event);
        return QToolTip::text();
    }
    // The keyboard's row: the list focused with that row current.
    void focusRow(const QString& id) const {
        m_list->setFocus();
        m_list->setCurrentIndex(model()->index(model()->rowOf(id)));
    }

private:
    QListView* m_list;
};

} // namespace vexo::test
