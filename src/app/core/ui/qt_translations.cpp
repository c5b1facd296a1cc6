/*
 * Installs the translator at most once per process. The application object must exist beforehand,
 * since it becomes the translator's parent.
 */
#include "core/ui/shell/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace vexo::core::ui::shell {

void installQtGermanTranslations(const Logger& log) {
    static bool installed = false;
    if (installed)
        return;
    // Set before loading, so a failed attempt is not repeated and warns once.
    installed = true;
    auto* translator = new QTranslator(QCoreApplication::instance());
    // Tries qtbase_de_DE first, then shorter names such as qtbase_de.
    if (translator->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
        return;
    }
    delete translator;
    log.warn(QStringLiteral("Deutsche Qt-Übersetzungen nicht gefunden (Paket qt6-translations-l10n)."));
}

} // namespace vexo::core::ui::shell
