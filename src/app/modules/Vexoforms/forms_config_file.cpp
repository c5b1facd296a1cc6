#include "modules/Vexoforms/forms_config_file.h"

#include <QFile>

namespace vexo::forms {

std::optional<nlohmann::ordered_json> readFormsConfig(const QString& file, QString* error) {
    const auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return fail(f.errorString());
    QByteArray bytes = f.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    auto json = nlohmann::ordered_json::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
    if (json.is_discarded())
        return fail(QStringLiteral("kein gültiges JSON"));
    if (!json.is_object())
        return fail(QStringLiteral("kein JSON-Objekt"));
    return json;
}

} // namespace vexo::forms
