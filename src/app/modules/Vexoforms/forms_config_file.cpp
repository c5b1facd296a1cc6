#include "modules/Vexoforms/forms_config_file.h"

#include "platform/file_layer.h"

namespace vexo::forms {

std::optional<nlohmann::ordered_json> readFormsConfig(const platform::FileLayer& files, const QString& file,
                                                      QString* error) {
    const auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    QString reason;
    std::optional<QByteArray> read = files.read(file, &reason);
    if (!read)
        return fail(reason);
    QByteArray bytes = std::move(*read);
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
