// The envelope a tablet posts back with the completed form: as received, and once more with version,
// pairing and job set to the expected ones so the MAC over its members is computed as well. The MAC
// cannot be forged here, so what lies behind it (nonce, ciphertext, tag) is reached only by the unit
// tests of sealed envelopes.
#include "core/json_file.h"
#include "fuzz_input.h"
#include "modules/forms/tablet/tablet_protocol.h"
#include "modules/forms/tablet/tablet_protocol_error.h"
#include "modules/forms/tablet/tablet_transfer_security.h"

using namespace vexo;
using forms::tablet::TabletTransferSecurity;

namespace {

const QString kPairing = QStringLiteral("p4iringIdOfSixteenB0w");
const QString kSecret = QStringLiteral("c2VjcmV0LW9mLXRoaXJ0eS10d28tYnl0ZXMtZm9yLWZ1");
const QString kJob = QStringLiteral("job-1");

void open(const nlohmann::ordered_json& envelope) {
    try {
        TabletTransferSecurity::decryptResponse(envelope, kPairing, kSecret, kJob);
    } catch (const forms::tablet::TabletProtocolError&) {
        // refused: the expected outcome for anything not sealed with the pairing's keys
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::optional<nlohmann::ordered_json> envelope = core::parseJson(fuzz::bytesOf(data, size));
    if (!envelope)
        return 0;
    open(*envelope);
    if (!envelope->is_object())
        return 0;
    (*envelope)["v"] = forms::tablet::kEnvelopeVersion;
    (*envelope)["pairingId"] = kPairing.toStdString();
    (*envelope)["jobId"] = kJob.toStdString();
    open(*envelope);
    return 0;
}
