#pragma once

#include "modules/forms/editor/pdf_field_info.h"

#include <QImage>
#include <QList>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace vexo::forms::editor {

class PreviewPage;

// The template's pages one at a time, scaled to fit and centred, with a transparent, focusable
// overlay over every field of the shown page and a red frame around the marked field.
class PdfPreview : public QWidget {
    Q_OBJECT
public:
    explicit PdfPreview(QWidget* parent = nullptr);

    void setDocument(QList<QImage> pages, QList<PdfFieldInfo> fields);
    void setPage(int index); // 0-based; clamped to the pages there are
    int page() const { return m_page; }
    int pageCount() const { return static_cast<int>(m_pages.size()); }
    void setHighlight(std::optional<int> field);

    // Where a field's frame lies in the page area (the highlight's rectangle); none when the field
    // is not on the shown page or its page has no size.
    std::optional<QRectF> frameOf(int field) const;

Q_SIGNALS:
    void fieldActivated(const QString& name); // a click on a field or keyboard focus on it
    void pageChanged(int index);

private:
    friend class PreviewPage;
    void layoutPage();
    void placeFrame();

    QList<QImage> m_pages;
    QList<PdfFieldInfo> m_fields;
    int m_page = 0;
    std::optional<int> m_highlight;
    PreviewPage* m_area = nullptr;
    QWidget* m_frame = nullptr;
    QList<QWidget*> m_overlays;
    QLabel* m_pageLabel = nullptr;
    QPushButton* m_previous = nullptr;
    QPushButton* m_next = nullptr;
};

} // namespace vexo::forms::editor
