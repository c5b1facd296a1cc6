#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

namespace vexo::forms::tablet {

// One paired tablet of the forms configuration (an element of `tablets` in config.json).
struct TabletDevice {
    QString id;   // its pairing id; also names its secret in the secure store
    QString name; // display name
    QString ip;   // its base URL as the heartbeat reports it

    // Each key's value as text; missing or null gives an empty text; nothing is trimmed.
    static TabletDevice fromJson(const nlohmann::ordered_json& object);
    nlohmann::ordered_json toJson() const;

    // The tablets of a configuration: the list `tablets` when it is a list (its objects, in order),
    // else the single tablet of older configurations (`tablet_ip`, `tablet_pairing_id`).
    static QList<TabletDevice> listFrom(const nlohmann::ordered_json& config);

    bool operator==(const TabletDevice&) const = default;
};

} // namespace vexo::forms::tablet
