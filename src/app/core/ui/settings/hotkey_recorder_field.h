#pragma once

#include <functional>

#include <QFrame>

class QLabel;
class QToolButton;

namespace vexo::core::ui::settings {

// An outlined field that records one keyboard shortcut: a click (or Enter or Space while it has the
// focus) starts recording, the next key press (modifiers alone do not count) becomes the shortcut text,
// Escape clears it.
class HotkeyRecorderField : public QFrame {
    Q_OBJECT
public:
    using ChangeCallback = std::function<void(const QString&)>;

    HotkeyRecorderField(QString label, QString currentText, ChangeCallback onChanged,
                        QWidget* parent = nullptr);

    const QString& shownText() const { return m_shown; }
    // What the field shows while not recording: the shortcut, or "Keiner".
    QString shownLabel() const;
    // While it records, the field keeps the focus and takes every key (the window-wide shortcuts look
    // here and stay quiet).
    bool isRecording() const { return m_recording; }

    void startRecording();

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void setRecording(bool recording);
    void finish(const QString& text);
    void refresh();

    QString m_shown;
    bool m_recording = false;
    ChangeCallback m_onChanged;
    QLabel* m_value = nullptr;
    QToolButton* m_clear = nullptr;
};

} // namespace vexo::core::ui::settings
