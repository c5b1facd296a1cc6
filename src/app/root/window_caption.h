#pragma once

#include <QWidget>

class QToolButton;

namespace vexo::root {

// The strip across the top of the window: icon and name on the left, the rest drags the window,
// minimise, maximise/restore and close at the right end.
class WindowCaption : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 32;

    explicit WindowCaption(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void toggleMaximized();
    void refreshButtons();

    QToolButton* m_minimize = nullptr;
    QToolButton* m_maximize = nullptr;
    QToolButton* m_close = nullptr;
};

} // namespace vexo::root
