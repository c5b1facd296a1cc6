/*
 * Converts between a form's JSON object in the configuration and a FormConfigState. Reading goes
 * in steps that build on each other: count the export fields, settle the number of results, then
 * the name, then the record format, which needs all three. Writing finds the object by the same
 * case-insensitive lookup and stores the counted results, so a form without export fields is saved
 * with 0 results and an empty format.
 */
#include "modules/forms/ui/form_config_state.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <optional>

#include "core/json_file.h"
#include "modules/forms/pdf_form_config.h"

namespace vexo::forms::ui {

using json = nlohmann::ordered_json;

namespace {

// Only a missing or null member gives nullopt, which lets callers apply a default just then and
// keep whatever else is stored.
std::optional<QString> optionalText(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return core::jsonText(*it);
}

// Finds {Ergebnis}, {Ergebnis2} and {ergebnis 2}: case and blanks before the number do not matter,
// but {Ergebnis2 } with a blank after the digits is no match.
bool hasPlaceholder(const QString& format) {
    static const QRegularExpression pattern(QStringLiteral("\\{Ergebnis\\s*\\d*\\}"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(format).hasMatch();
}

// "A" becomes "A "; an empty prefix stays empty, so no stray blank gets into the format.
QString withBlank(QString prefix) {
    if (!prefix.isEmpty() && !prefix.endsWith(QLatin1Char(' ')))
        prefix += QLatin1Char(' ');
    return prefix;
}

// For 3: "{Ergebnis1} und {Ergebnis2} und {Ergebnis3}"; for 0 an empty text.
QString placeholders(int results) {
    QStringList parts;
    for (int i = 1; i <= results; ++i)
        parts << QStringLiteral("{Ergebnis%1}").arg(i);
    return parts.join(QStringLiteral(" und "));
}

} // namespace

// Returns the spelling stored in config, so that writeTo() updates an existing member instead of
// adding a second one. With members "Alpha" and "ALPHA", the key "alpha" gives "Alpha", or "ALPHA"
// when last is set; ordered_json keeps the insertion order this relies on.
std::string FormConfigState::matchKey(const json& config, const QString& key, bool last) {
    const QString wanted = key.toLower();
    std::string found;
    if (config.is_object()) {
        for (auto it = config.begin(); it != config.end(); ++it) {
            if (QString::fromStdString(it.key()).toLower() != wanted)
                continue;
            found = it.key();
            if (!last)
                break;
        }
    }
    return found.empty() ? key.toStdString() : found;
}

int FormConfigState::parseResults(const json& value) {
    long long number = 0;
    if (value.is_number_integer()) {
        // Capped before the cast: an unsigned value beyond the range of long long would otherwise
        // turn negative and be clamped to 0 instead of the maximum.
        number = value.is_number_unsigned() ? static_cast<long long>(std::min<unsigned long long>(
                                                  value.get<unsigned long long>(), kMaxResults))
                                            : value.get<long long>();
    } else {
        bool ok = false;
        number = core::jsonText(value).trimmed().toLongLong(&ok);
        if (!ok)
            number = 0;
    }
    return int(std::clamp<long long>(number, 0, kMaxResults));
}

FormConfigState FormConfigState::fromConfig(const json& config, const QString& key) {
    const std::string member = matchKey(config, key);
    json object = json::object();
    if (config.is_object() && config.contains(member) && config.at(member).is_object())
        object = config.at(member);

    // Blank entries do not count: ["a", " ", ""] has one export field.
    int nonEmptyFields = 0;
    const auto fields = object.find("export_fields");
    if (fields != object.end() && fields->is_array()) {
        for (const json& field : *fields)
            if (!core::jsonText(field).trimmed().isEmpty())
                ++nonEmptyFields;
    }
    FormConfigState state;
    state.hasExportFields = nonEmptyFields > 0;

    const auto results = object.find("results");
    // Without a stored number each non-empty export field stands for one result, up to the
    // maximum.
    if (results == object.end() || results->is_null()) {
        state.results = std::min(nonEmptyFields, kMaxResults);
    } else {
        state.results = parseResults(*results);
        // A stored 1 is dropped when there are no export fields; a higher number stays in results,
        // but countedResults() gives 0 for it as well.
        if (!state.hasExportFields && state.results == 1)
            state.results = 0;
    }

    const std::optional<QString> customName = optionalText(object, "custom_name");
    // The key "my_form-a" gives the name "my form a". The copy is needed because replace() changes
    // the string in place.
    state.customName = customName ? *customName
                                  : QString(key)
                                        .replace(QLatin1Char('_'), QLatin1Char(' '))
                                        .replace(QLatin1Char('-'), QLatin1Char(' '));

    QString format = core::jsonText(object, "akten_format");
    // With no result to insert, a format with a placeholder is cleared, while plain text is kept.
    if (state.results < 1 || !state.hasExportFields) {
        if (hasPlaceholder(format))
            format.clear();
    } else if (format.isEmpty()) {
        const auto orPoints = [&object](const char* member) {
            return optionalText(object, member).value_or(QStringLiteral("Punkte"));
        };
        if (state.results == 1) {
            format = state.customName + QStringLiteral(": {Ergebnis} ") + orPoints("suffix");
        } else if (state.results == 2) {
            // With the name "Test", the prefixes "A" and "B" and no suffixes or separator stored,
            // this gives "Test: A {Ergebnis1} Punkte und B {Ergebnis2} Punkte".
            format = state.customName + QStringLiteral(": ") + withBlank(core::jsonText(object, "prefix1")) +
                     QStringLiteral("{Ergebnis1} ") + orPoints("suffix1") +
                     optionalText(object, "separator").value_or(QStringLiteral(" und ")) +
                     withBlank(core::jsonText(object, "prefix2")) + QStringLiteral("{Ergebnis2} ") +
                     orPoints("suffix2");
        } else {
            format = state.customName + QStringLiteral(": ") + placeholders(state.results);
        }
        format = format.trimmed();
    }
    state.aktenFormat = format;

    const auto printOnly = object.find("print_only");
    // Only a JSON true counts; the text "true" or the number 1 leaves the form exportable.
    state.printOnly = printOnly != object.end() && printOnly->is_boolean() && printOnly->get<bool>();
    return state;
}

void FormConfigState::writeTo(json& config, const QString& key) const {
    const std::string member = matchKey(config, key);
    // Adds the member when it is absent. config must be an object or null, since operator[] with a
    // key throws on other JSON types.
    json& object = config[member];
    if (!object.is_object())
        object = json::object();
    const int counted = countedResults();
    object["print_only"] = printOnly;
    object["results"] = counted;
    object["custom_name"] = customName.toStdString();
    object["akten_format"] = counted >= 1 ? aktenFormat.toStdString() : std::string();
}

// Uses fixed wording and ignores stored prefixes and suffixes, unlike fromConfig(). Below 1 result
// it returns an empty text; 3 results of "Test" give "Test: {Ergebnis1} und {Ergebnis2} und
// {Ergebnis3}".
QString FormConfigState::defaultFormatOnSave(const QString& displayName, int results) {
    const QString name = displayName.trimmed();
    QString format;
    if (results == 1)
        format = name + QStringLiteral(": {Ergebnis} Punkte");
    else if (results == 2)
        format = name + QStringLiteral(": {Ergebnis1} Punkte und {Ergebnis2} Punkte");
    else if (results >= 3)
        format = name + QStringLiteral(": ") + placeholders(results);
    return format.trimmed();
}

} // namespace vexo::forms::ui
