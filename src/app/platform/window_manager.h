#pragma once

#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

namespace vexo::platform {

// The window operations the logic needs of the main window. The real one acts on a QWidget; a
// failure (the window is gone) is raised as a StateError.
class WindowManager {
public:
    virtual ~WindowManager() = default;
    virtual bool isMinimized() const = 0;
    virtual bool isMaximized() const = 0;
    virtual bool isFullScreen() const = 0;
    virtual void restore() = 0;
    virtual void show() = 0; // shows and activates
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual void leaveFullScreen() = 0;
    virtual void focus() = 0;
    virtual void setAlwaysOnTop(bool on) = 0;
    virtual void setSize(QSize logical) = 0;
    virtual void center() = 0;
    virtual void setTitle(const QString& title) = 0;
};

class QtWindowManager final : public WindowManager {
public:
    explicit QtWindowManager(QWidget* window)
        : m_window(window) {}
    bool isMinimized() const override;
    bool isMaximized() const override;
    bool isFullScreen() const override;
    void restore() override;
    void show() override;
    void maximize() override;
    void unmaximize() override;
    void leaveFullScreen() override;
    void focus() override;
    void setAlwaysOnTop(bool on) override;
    void setSize(QSize logical) override;
    void center() override;
    void setTitle(const QString& title) override;

private:
    QWidget& window() const;
    QPointer<QWidget> m_window;
};

} // namespace vexo::platform
