// JSON from outside (answers, settings, sidecars): parsed within the depth limit, a document it
// accepts dumps and parses back to itself, and the settings' typed reads take any member.
#include "core/json_file.h"
#include "fuzz_input.h"

using namespace vexo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<nlohmann::ordered_json> parsed = core::parseJson(fuzz::bytesOf(data, size));
    if (!parsed)
        return 0;
    const std::string dumped = parsed->dump();
    const std::optional<nlohmann::ordered_json> again =
        core::parseJson(QByteArray(dumped.data(), qsizetype(dumped.size())));
    if (!again || *again != *parsed)
        fuzz::fail("dumped document parses differently");
    if (!parsed->is_object())
        return 0;
    for (const auto& [key, value] : parsed->items()) {
        bool flag = false;
        int number = 0;
        QString text;
        QStringList list;
        core::takeJsonValue(value, flag);
        core::takeJsonValue(value, number);
        core::takeJsonValue(value, number, 1, 65535);
        core::takeJsonValue(value, text);
        core::takeJsonValue(value, list);
    }
    return 0;
}
