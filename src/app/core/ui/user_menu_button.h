#pragma once

#include <QToolButton>

namespace vexo::core::ui::shell {

// The header's button with the signed-in user's name. It asks for a fixed width, so the tabs beside it
// keep their place whatever the name, but gives way when a small screen at a large text has no room
// for the whole header; the name is cut with "…" to the width it gets.
class UserMenuButton : public QToolButton {
    Q_OBJECT
public:
    static constexpr int kPreferredWidth = 190;

    explicit UserMenuButton(QWidget* parent = nullptr);

    // Shown cut to the button's width; the whole name is the tooltip.
    void setUserName(const QString& name);
    const QString& userName() const { return m_name; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The button's width apart from its text: padding, icon and menu arrow.
    int chromeWidth() const;
    void elide();

    QString m_name;
};

} // namespace vexo::core::ui::shell
