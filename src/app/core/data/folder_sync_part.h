#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include "platform/coro.h"

namespace vexo::core::data {

// A module's object of the folder-structure document ("varodozed", "doku", "email", "vexoforms"): the module
// writes its folders for the export and takes the non-empty ones on import.
class FolderSyncPart {
public:
    virtual ~FolderSyncPart() = default;
    virtual QString section() const = 0;
    // The object with the module's keys, every value a string.
    virtual QCoro::Task<nlohmann::ordered_json> exportValues() const = 0;
    // Runs for every module before anything is applied: throws platform::StorageError with the
    // reason when the values could not be applied, so that an import changes all or nothing.
    virtual QCoro::Task<> check(nlohmann::ordered_json values) {
        Q_UNUSED(values);
        co_return;
    }
    // True when anything was applied. Paths have already been mapped to this computer.
    virtual QCoro::Task<bool> apply(nlohmann::ordered_json values) = 0;

protected:
    // A value of the document as text; anything but a string counts as empty.
    static QString text(const nlohmann::ordered_json& values, const char* key) {
        const auto found = values.find(key);
        return found != values.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                           : QString();
    }
};

} // namespace vexo::core::data
