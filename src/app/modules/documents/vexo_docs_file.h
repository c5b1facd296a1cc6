#pragma once

#include <nlohmann/json.hpp>

#include "core/files/document_name_scheme.h"

namespace vexo::documents {

// One listed document of the active inbox, as derived from its file name and sidecars; never changed
// after the listing built it.
struct DokuFile : core::files::DocumentName {
    bool hasDiagnoses = false;
    nlohmann::ordered_json diagnoses = nlohmann::ordered_json::array();

    bool operator==(const DokuFile&) const = default;
};

} // namespace vexo::documents
