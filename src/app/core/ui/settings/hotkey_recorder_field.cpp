#include "core/ui/settings/hotkey_recorder_field.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app_icons.h"
#include "core/utils/shortcut_text.h"

namespace vexo::core::ui::settings {

namespace {

// To a screen reader the field is a button that records a shortcut when pressed; its value is the
// shortcut it holds.
class RecorderAccessible final : public QAccessibleWidget {
public:
    explicit RecorderAccessible(HotkeyRecorderField* field)
        : QAccessibleWidget(field, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return field()->isRecording() ? QStringLiteral("Tastendruck...") : field()->shownLabel();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        if (action == pressAction())
            field()->startRecording();
    }

private:
    HotkeyRecorderField* field() const { return static_cast<HotkeyRecorderField*>(widget()); }
};

QAccessibleInterface* recorderInterfaces(const QString& key, QObject* object) {
    if (key != QLatin1String("vexo::core::ui::settings::HotkeyRecorderField"))
        return nullptr;
    return new RecorderAccessible(static_cast<HotkeyRecorderField*>(object));
}

} // namespace

HotkeyRecorderField::HotkeyRecorderField(QString label, QString currentText, ChangeCallback onChanged,
                                         QWidget* parent)
    : QFrame(parent)
    , m_shown(std::move(currentText))
    , m_onChanged(std::move(onChanged)) {
    static const bool accessible = []() {
        QAccessible::installFactory(recorderInterfaces);
        return true;
    }();
    Q_UNUSED(accessible);
    // Reached by Tab like every other field; Enter or Space starts the recording there.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setObjectName(QStringLiteral("hotkeyRecorderField"));
    // The look follows the role: a dialog may give the field a name of its own.
    setProperty("role", QStringLiteral("hotkeyField"));
    setAccessibleName(QStringLiteral("Tastenkürzel ") + label);
    auto* caption = new QLabel(label, this);
    caption->setProperty("role", QStringLiteral("muted"));
    m_value = new QLabel(this);
    m_value->setObjectName(QStringLiteral("hotkeyValue"));
    m_clear = new QToolButton(this);
    m_clear->setObjectName(QStringLiteral("hotkeyClearButton"));
    m_clear->setIcon(appIcon(AppIcon::Remove));
    m_clear->setAutoRaise(true);
    m_clear->setToolTip(QStringLiteral("Löschen"));
    m_clear->setAccessibleName(label + QStringLiteral(" löschen"));
    connect(m_clear, &QToolButton::clicked, this, [this]() {
        m_shown.clear();
        refresh();
        if (m_onChanged)
            m_onChanged(QString());
    });
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(caption);
    text->addWidget(m_value);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 6, 6);
    row->addLayout(text, 1);
    row->addWidget(m_clear);
    refresh();
}

void HotkeyRecorderField::startRecording() {
    setFocus(Qt::MouseFocusReason);
    setRecording(true);
}

void HotkeyRecorderField::mousePressEvent(QMouseEvent* event) {
    startRecording();
    event->accept();
}

void HotkeyRecorderField::focusOutEvent(QFocusEvent* event) {
    setRecording(false);
    QFrame::focusOutEvent(event);
}

bool HotkeyRecorderField::event(QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return QFrame::event(event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (!m_recording) {
        const bool starts =
            type == QEvent::KeyPress && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
            (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space);
        if (!starts)
            return QFrame::event(event);
        setRecording(true);
        return true;
    }
    event->accept();
    if (type != QEvent::KeyPress || key->isAutoRepeat())
        return true;
    if (key->key() == Qt::Key_Escape) {
        finish(QString());
        return true;
    }
    if (utils::isModifierKey(key->key()))
        return true;
    finish(utils::buildShortcutString(*key));
    return true;
}

void HotkeyRecorderField::setRecording(bool recording) {
    if (recording == m_recording)
        return;
    m_recording = recording;
    refresh();
}

void HotkeyRecorderField::finish(const QString& text) {
    m_shown = text;
    // The keyboard stays on the field, so Tab goes on from here.
    setRecording(false);
    if (m_onChanged)
        m_onChanged(text);
}

QString HotkeyRecorderField::shownLabel() const {
    return m_shown.isEmpty() ? QStringLiteral("Keiner") : m_shown;
}

void HotkeyRecorderField::refresh() {
    if (m_recording) {
        m_value->setText(QStringLiteral("Tastendruck..."));
    } else {
        m_value->setText(shownLabel());
    }
    if (property("recording").toBool() != m_recording) {
        setProperty("recording", m_recording);
        style()->unpolish(m_value);
        style()->polish(m_value);
    }
    m_clear->setVisible(!m_recording && !m_shown.isEmpty());
}

} // namespace vexo::core::ui::settings
