#include "core/ui/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "core/core_logs.h"

namespace vexo::core::ui {

void installQtGermanTranslations() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
        return;
    }
    delete translator;
    core::systemLog().warn(
        QStringLiteral("Deutsche Qt-Übersetzungen nicht gefunden (Paket qt6-translations-l10n)."));
}

} // namespace vexo::core::ui
