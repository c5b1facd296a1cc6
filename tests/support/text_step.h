#pragma once

#include <QApplication>
#include <QFont>

#include "core/core_settings_controller.h"
#include "core/ui/shell/app_style.h"

namespace vexo::test {

// The whole application at a text step, as the root applies it (font and style sheet), for the life of
// this object; the largest step by default.
class TextStep {
public:
    explicit TextStep(int step = core::CoreSettingsController::kMaxFontSizeStep)
        : m_font(QApplication::font())
        , m_sheet(qApp->styleSheet()) {
        QFont font = m_font;
        font.setPointSizeF(m_font.pointSizeF() * core::CoreSettingsController::textScaleOf(step));
        QApplication::setFont(font);
        qApp->setStyleSheet(core::ui::shell::AppStyle::applicationSheet(font.pointSizeF()));
    }
    ~TextStep() {
        QApplication::setFont(m_font);
        qApp->setStyleSheet(m_sheet);
    }
    TextStep(const TextStep&) = delete;
    TextStep& operator=(const TextStep&) = delete;

private:
    const QFont m_font;
    const QString m_sheet;
};

} // namespace vexo::test
