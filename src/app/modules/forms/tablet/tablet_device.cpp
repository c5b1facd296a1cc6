/*
 * Converts paired tablets between the configuration's JSON and TabletDevice values, and reads the
 * list in its current or its older single-tablet form.
 */
#include "modules/forms/tablet/tablet_device.h"

#include "core/json_file.h"

namespace vexo::forms::tablet {

namespace {

using json = nlohmann::ordered_json;

} // namespace

TabletDevice TabletDevice::fromJson(const json& object) {
    return {core::jsonText(object, "id"), core::jsonText(object, "name"), core::jsonText(object, "ip")};
}

json TabletDevice::toJson() const {
    json object = json::object();
    object["id"] = id.toStdString();
    object["name"] = name.toStdString();
    object["ip"] = ip.toStdString();
    return object;
}

QList<TabletDevice> TabletDevice::listFrom(const json& config) {
    QList<TabletDevice> tablets;
    if (!config.is_object())
        return tablets;
    const auto list = config.find("tablets");
    // An empty list counts as an answer: the older keys are consulted only when `tablets` is
    // missing or not a list. Elements that are not objects are skipped.
    if (list != config.end() && list->is_array()) {
        for (const json& element : *list)
            if (element.is_object())
                tablets << fromJson(element);
        return tablets;
    }
    // Trimmed only to decide whether an address exists; blank text gives no tablet.
    const QString legacyIp = core::jsonText(config, "tablet_ip").trimmed();
    if (!legacyIp.isEmpty())
        tablets << TabletDevice{core::jsonText(config, "tablet_pairing_id"),
                                QStringLiteral("Standard-Tablet"), legacyIp};
    return tablets;
}

} // namespace vexo::forms::tablet
