/*
 * Shows one page image at a time and reports which field the user picks by mouse or keyboard. A
 * new document, a page change or a resize of the page area leads to layoutPage, which throws away
 * the overlays and builds new ones for the shown page, then places the red frame and refreshes
 * label and buttons. All positions come from frameOf, so overlays and frame share one scaling. The
 * page area paints from the preview's own page list and index, and the overlays emit the preview's
 * fieldActivated signal directly.
 */
#include "modules/forms/editor/pdf_preview.h"

#include <QAbstractButton>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "core/app_icons.h"
#include "core/module_theme.h"

namespace vexo::forms::editor {

// The page area: paints the page image; its children are the overlays and the frame.
class PreviewPage : public QWidget {
public:
    explicit PreviewPage(PdfPreview& preview)
        : QWidget(&preview)
        , m_preview(preview) {
        setObjectName(QStringLiteral("previewPage"));
        setMinimumSize(200, 260);
    }

    QRectF pageRect() const {
        // Without a document the index is 0 and the list is empty, so this check also covers the
        // empty preview.
        if (m_preview.m_page >= m_preview.m_pages.size())
            return {};
        const QSizeF image = m_preview.m_pages[m_preview.m_page].deviceIndependentSize();
        // A null image has no size; returning here also avoids a division by zero in the scale.
        if (image.isEmpty())
            return {};
        // The smaller ratio lets the whole page fit; the other direction keeps equal margins on
        // both sides. A 400 x 600 area with a 200 x 400 image gives min(2, 1.5) = 1.5, so the page
        // is 300 x 600 with 50 pixels left and right.
        const double scale = std::min(width() / image.width(), height() / image.height());
        const QSizeF shown = image * scale;
        return QRectF(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRectF target = pageRect();
        if (target.isEmpty())
            return;
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, m_preview.m_pages[m_preview.m_page]);
    }
    // Overlay positions depend on the size of the area, so they are rebuilt. Qt holds back the
    // resize event of a hidden widget until it is shown; by then the constructor has created the
    // label and buttons that layoutPage uses.
    void resizeEvent(QResizeEvent*) override { m_preview.layoutPage(); }

private:
    PdfPreview& m_preview;
};

namespace {

// Takes the clicks and the keyboard focus of one field; draws nothing. A button to assistive
// technology, whose press inserts the field like a click.
class FieldOverlay : public QAbstractButton {
public:
    FieldOverlay(const QString& name, PdfPreview& preview, QWidget* parent)
        : QAbstractButton(parent)
        , m_name(name)
        , m_preview(preview) {
        setObjectName(QStringLiteral("fieldOverlay"));
        setAccessibleName(name);
        setToolTip(name);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        // Mouse presses do not come this way, since mousePressEvent bypasses the base class. This
        // serves the space key and the press action of assistive technology.
        connect(this, &QAbstractButton::clicked, this, [this]() { Q_EMIT m_preview.fieldActivated(m_name); });
    }
    const QString& name() const { return m_name; }

protected:
    // A click gives focus before the press arrives: the press tells, focus tells only from the keyboard.
    void mousePressEvent(QMouseEvent* event) override {
        // The base handler is left out on purpose of the signal count: the button never goes down,
        // so the release produces no clicked signal and one press reports the field once.
        event->accept();
        setFocus(Qt::MouseFocusReason);
        Q_EMIT m_preview.fieldActivated(m_name);
    }
    void focusInEvent(QFocusEvent* event) override {
        QAbstractButton::focusInEvent(event);
        update();
        // Tab and other non-mouse reasons report the field here; a mouse click is left to
        // mousePressEvent, or it would be reported twice.
        if (event->reason() != Qt::MouseFocusReason)
            Q_EMIT m_preview.fieldActivated(m_name);
    }
    void focusOutEvent(QFocusEvent* event) override {
        QAbstractButton::focusOutEvent(event);
        update();
    }
    // Fields tinted as PDF viewers show them, so an empty template still shows where they are.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor tint = palette().color(QPalette::Highlight);
        // The stronger tint marks the focused field. Both focus handlers call update so that this
        // choice is painted anew.
        tint.setAlphaF(hasFocus() ? 0.3 : 0.12);
        painter.fillRect(rect(), tint);
        tint.setAlphaF(0.6);
        painter.setPen(QPen(tint, 1));
        // A one pixel pen is centred on its path, so half a pixel of inset keeps the outline
        // inside the widget instead of being cut off at the edge.
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    QString m_name;
    PdfPreview& m_preview;
};

// The marked field: a red frame with a translucent fill that lets clicks through.
class HighlightFrame : public QWidget {
public:
    explicit HighlightFrame(QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("fieldHighlight"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // An explicit hide keeps the frame invisible when the parent is shown; placeFrame makes it
        // visible once a marked field lies on the page.
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor line = core::StatusColours::standard().error;
        QColor fill = line;
        fill.setAlphaF(0.15);
        painter.fillRect(rect(), fill);
        painter.setPen(QPen(line, 2));
        // The pen is two pixels wide, so the inset is one pixel for the line to stay inside the
        // widget.
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
};

} // namespace

PdfPreview::PdfPreview(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("pdfPreview"));
    setAccessibleName(QStringLiteral("PDF-Vorschau"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_area = new PreviewPage(*this);
    m_frame = new HighlightFrame(m_area);
    layout->addWidget(m_area, 1);
    auto* navigation = new QHBoxLayout;
    m_previous = new QPushButton(core::appIcon(core::AppIcon::Previous), QString());
    m_previous->setObjectName(QStringLiteral("previousPageButton"));
    m_previous->setAccessibleName(QStringLiteral("Vorherige Seite"));
    m_previous->setToolTip(QStringLiteral("Vorherige Seite"));
    m_previous->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageUp));
    m_next = new QPushButton(core::appIcon(core::AppIcon::Next), QString());
    m_next->setObjectName(QStringLiteral("nextPageButton"));
    m_next->setAccessibleName(QStringLiteral("Nächste Seite"));
    m_next->setToolTip(QStringLiteral("Nächste Seite"));
    m_next->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageDown));
    m_pageLabel = new QLabel;
    m_pageLabel->setObjectName(QStringLiteral("pageLabel"));
    m_pageLabel->setAlignment(Qt::AlignCenter);
    navigation->addWidget(m_previous);
    navigation->addWidget(m_pageLabel, 1);
    navigation->addWidget(m_next);
    layout->addLayout(navigation);
    connect(m_previous, &QPushButton::clicked, this, [this]() { setPage(m_page - 1); });
    connect(m_next, &QPushButton::clicked, this, [this]() { setPage(m_page + 1); });
    // Gives the empty preview its state: no label text and both buttons disabled.
    layoutPage();
}

void PdfPreview::setDocument(QList<QImage> pages, QList<PdfFieldInfo> fields) {
    m_pages = std::move(pages);
    m_fields = std::move(fields);
    // Set directly instead of through setPage, so loading a document emits no pageChanged. The
    // highlight index is kept and applies to the new field list.
    m_page = 0;
    layoutPage();
}

void PdfPreview::setPage(int index) {
    // The inner max keeps the upper bound from being -1 without pages, which std::clamp does not
    // allow. With three pages, index 5 becomes 2 and index -1 becomes 0.
    const int clamped = std::clamp(index, 0, std::max(0, pageCount() - 1));
    if (clamped == m_page)
        return;
    m_page = clamped;
    layoutPage();
    Q_EMIT pageChanged(m_page);
}

void PdfPreview::setHighlight(std::optional<int> field) {
    m_highlight = field;
    placeFrame();
}

std::optional<QRectF> PdfPreview::frameOf(int field) const {
    if (field < 0 || field >= m_fields.size())
        return std::nullopt;
    const PdfFieldInfo& info = m_fields[field];
    // A page size of zero would make the scale below a division by zero.
    if (info.pageIndex != m_page || info.pageSize.width() == 0 || info.pageSize.height() == 0)
        return std::nullopt;
    const double areaWidth = m_area->width();
    const double areaHeight = m_area->height();
    // Same fit as in pageRect, but from the page size in the field's own units. Image and page
    // need the same aspect ratio for the outlines to sit on the painted fields.
    const double scale = std::min(areaWidth / info.pageSize.width(), areaHeight / info.pageSize.height());
    // Centring margin plus scaled field position, then two pixels outwards. For a 400 x 600 area,
    // a 200 x 400 page and a field 40 wide at x = 20, the scale is 1.5, left is 50 + 30 - 2 = 78
    // and the width is 60 + 4 = 64.
    const double left = (areaWidth - info.pageSize.width() * scale) / 2 + info.bounds.left() * scale - 2;
    const double top = (areaHeight - info.pageSize.height() * scale) / 2 + info.bounds.top() * scale - 2;
    return QRectF(left, top, info.bounds.width() * scale + 4, info.bounds.height() * scale + 4);
}

void PdfPreview::layoutPage() {
    // An overlay may be the sender of the signal that led here: it goes after the event is done.
    for (QWidget* overlay : std::as_const(m_overlays)) {
        overlay->hide();
        overlay->deleteLater();
    }
    m_overlays.clear();
    for (int i = 0; i < m_fields.size(); ++i) {
        const std::optional<QRectF> frame = frameOf(i);
        if (!frame)
            continue;
        auto* overlay = new FieldOverlay(m_fields[i].name, *this, m_area);
        // Takes off the two pixels that frameOf adds, so the overlay covers just the field and the
        // frame surrounds it.
        overlay->setGeometry(frame->adjusted(2, 2, -2, -2).toRect());
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        overlay->show();
        m_overlays.append(overlay);
    }
    // Must follow the creation of the overlays: new siblings are stacked on top, and placeFrame
    // raises the frame above them again.
    placeFrame();
    m_pageLabel->setText(
        m_pages.isEmpty() ? QString() : QStringLiteral("Seite %1 von %2").arg(m_page + 1).arg(pageCount()));
    m_previous->setEnabled(m_page > 0);
    m_next->setEnabled(m_page + 1 < pageCount());
    m_area->update();
}

void PdfPreview::placeFrame() {
    // A highlight on another page gives no rectangle, so the frame disappears but the index stays;
    // paging back shows it again.
    const std::optional<QRectF> marked = m_highlight ? frameOf(*m_highlight) : std::nullopt;
    m_frame->setVisible(marked.has_value());
    if (marked) {
        m_frame->setGeometry(marked->toRect());
        m_frame->raise();
    }
}

} // namespace vexo::forms::editor
