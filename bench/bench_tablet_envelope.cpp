// Sealing a job for a tablet and opening its 5 MB answer as the program does it — from the PDF's bytes
// to the bytes that go on the wire, and from the HTTP body to the PDF's bytes: Base64, JSON and the
// envelope. The floor does the same steps plainly: Base64 with Qt, the JSON text put together by hand
// (or its members found by a text search), raw OpenSSL AES-256-GCM + HMAC-SHA256 (what any envelope of
// this kind must cost). Aim: within 1.5x.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include "modules/forms/tablet/tablet_crypto.h"
#include "modules/forms/tablet/tablet_protocol.h"
#include "modules/forms/tablet/tablet_transfer_security.h"

namespace {

using json = nlohmann::ordered_json;
using vexo::forms::tablet::TabletTransferSecurity;

const QString kPairingId = QStringLiteral("AAECAwQFBgcICQoLDA0ODw");
const QString kSecret = QStringLiteral("ICIaReQrIsggQYflDZ7sFsGuMtL4FMR3ZBp6Pie9Bk1");
// The MAC and the open call both take this job id, so the answer sealed in responseEnvelope opens
// only under the same one.
const QString kJob = QStringLiteral("job-1");
// 5,242,880 bytes, which Base64 turns into 6,990,508 characters: 1,747,627 groups of three bytes,
// the last one padded, at four characters each.
constexpr int kPdfBytes = 5 * 1024 * 1024;

// Random bytes stand in for a PDF, as the steps measured here never look inside it. The callers
// fetch them before their loop, so making them is not timed.
QByteArray pdf() {
    QByteArray bytes(kPdfBytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(bytes.size()));
    return bytes;
}

// The ordered JSON type keeps the members as inserted, so dumping this body gives the same text
// that BM_SealFloor puts together by hand.
json jobBody(const QByteArray& pdfBytes) {
    json body = json::object();
    body["pdf_bytes"] = pdfBytes.toBase64().toStdString();
    body["config"] = json{{"custom_name", "Anamnese"}, {"print_only", false}};
    return body;
}

// AES-256-GCM over the bytes, then HMAC-SHA256 over the ciphertext: nothing else.
QByteArray floorSealOrOpen(const QByteArray& input, bool seal) {
    // Static, so that key and nonce are built once and not in each timed round. The one key serves
    // both the cipher and the HMAC.
    static const QByteArray key(32, 'k');
    static const QByteArray nonce(12, 'n');
    // GCM output is as long as its input, and leaving the buffer unfilled saves a pass over
    // megabytes.
    QByteArray out(input.size(), Qt::Uninitialized);
    unsigned char tag[16] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* iv = reinterpret_cast<const unsigned char*>(nonce.constData());
    // The last argument picks the direction: 1 encrypts, 0 decrypts. Twelve bytes is the default
    // nonce length for GCM, so no length has to be set.
    EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k, iv, seal ? 1 : 0);
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                     reinterpret_cast<const unsigned char*>(input.constData()), int(input.size()));
    // When decrypting, OpenSSL needs the expected tag before the final step, which does the
    // comparison; when encrypting, the tag exists only after that step.
    if (!seal)
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag);
    EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &n);
    if (seal)
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
    EVP_CIPHER_CTX_free(ctx);
    unsigned char mac[32];
    unsigned int macLength = 0;
    // The MAC covers the ciphertext in both directions: the output when sealing, the input when
    // opening.
    const QByteArray& macced = seal ? out : input;
    HMAC(EVP_sha256(), key.constData(), int(key.size()),
         reinterpret_cast<const unsigned char*>(macced.constData()), size_t(macced.size()), mac, &macLength);
    // Keeps the compiler from dropping the HMAC, whose result nobody reads.
    benchmark::DoNotOptimize(mac);
    return out;
}

void BM_SealRequest(benchmark::State& state) {
    const QByteArray pdfBytes = pdf();
    for (auto _ : state) {
        // The body is built anew in each round, so the Base64 step and the JSON tree count towards
        // the time.
        const json envelope = TabletTransferSecurity::encryptRequest(
            jobBody(pdfBytes), kPairingId, kSecret, kJob, "http://192.168.1.20:8081/result/job-1");
        const QByteArray wire = QByteArray::fromStdString(envelope.dump());
        benchmark::DoNotOptimize(wire.data());
    }
}
BENCHMARK(BM_SealRequest)->Unit(benchmark::kMillisecond);

void BM_SealFloor(benchmark::State& state) {
    const QByteArray pdfBytes = pdf();
    for (auto _ : state) {
        // Must stay in step with jobBody, or the two seal benchmarks no longer encrypt the same
        // amount.
        const QByteArray body = "{\"pdf_bytes\":\"" + pdfBytes.toBase64() +
                                "\",\"config\":{\"custom_name\":\"Anamnese\",\"print_only\":false}}";
        const QByteArray sealed = floorSealOrOpen(body, true);
        const QByteArray wire =
            "{\"v\":2,\"ciphertext\":\"" +
            sealed.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) + "\"}";
        benchmark::DoNotOptimize(wire.data());
    }
}
BENCHMARK(BM_SealFloor)->Unit(benchmark::kMillisecond);

// The tablet's answer: sealed the way the tablet app seals it.
json responseEnvelope(const QByteArray& pdfBytes) {
    using namespace vexo::forms::tablet;
    const TransferKeys keys = TabletTransferSecurity::deriveKeys(kPairingId, kSecret);
    const QByteArray nonce = randomBytes(kNonceBytes);
    // The raw PDF bytes are sealed, not a JSON body, with the pairing id as additional
    // authenticated data.
    const GcmSealed sealed = aesGcmSeal(keys.encryptionKey, nonce, kPairingId.toUtf8(), pdfBytes);
    json envelope = json::object();
    envelope["v"] = kEnvelopeVersion;
    envelope["pairingId"] = kPairingId.toStdString();
    envelope["jobId"] = kJob.toStdString();
    envelope["nonce"] = base64Url(nonce).toStdString();
    envelope["ciphertext"] = base64Url(sealed.ciphertext).toStdString();
    envelope["tag"] = base64Url(sealed.tag).toStdString();
    // The MAC runs over the Base64 text of nonce, ciphertext and tag, as they stand in the
    // envelope, not over the decoded bytes. Order and bars are part of the input.
    const QByteArray input = QByteArray(kResponseMacLabel.data(), kResponseMacLabel.size()) + "2|" +
                             kPairingId.toUtf8() + '|' + kJob.toUtf8() + '|' +
                             QByteArray::fromStdString(envelope["nonce"].get<std::string>()) + '|' +
                             QByteArray::fromStdString(envelope["ciphertext"].get<std::string>()) + '|' +
                             QByteArray::fromStdString(envelope["tag"].get<std::string>());
    envelope["mac"] = base64Url(hmacSha256(keys.macKey, input)).toStdString();
    return envelope;
}

// The answer is sealed once, ahead of the loop; each round parses the text and opens it.
void BM_OpenResponse(benchmark::State& state) {
    const QByteArray bytes = pdf();
    const QByteArray wire = QByteArray::fromStdString(responseEnvelope(bytes).dump());
    for (auto _ : state) {
        const json envelope = json::parse(wire.constData(), wire.constData() + wire.size());
        QByteArray opened = TabletTransferSecurity::decryptResponse(envelope, kPairingId, kSecret, kJob);
        benchmark::DoNotOptimize(opened.data());
    }
    // Checked once after the timing: an envelope that opened to other bytes would make the figure
    // worthless, so the run is reported as an error.
    if (TabletTransferSecurity::decryptResponse(json::parse(wire.toStdString()), kPairingId, kSecret, kJob) !=
        bytes)
        state.SkipWithError("envelope does not open");
}
BENCHMARK(BM_OpenResponse)->Unit(benchmark::kMillisecond);

void BM_OpenFloor(benchmark::State& state) {
    const QByteArray wire = QByteArray::fromStdString(responseEnvelope(pdf()).dump());
    for (auto _ : state) {
        // 14 is the length of the searched text: twelve for the quoted name, one for the colon,
        // one for the opening quote. The value then runs to the next quote, a character Base64
        // never contains.
        const qsizetype start = wire.indexOf("\"ciphertext\":\"") + 14;
        const QByteArray ciphertext = QByteArray::fromBase64(
            wire.mid(start, wire.indexOf('"', start) - start), QByteArray::Base64UrlEncoding);
        // The floor's key is not the one the envelope was sealed with, so the result is not the
        // PDF; only the work counts.
        const QByteArray opened = floorSealOrOpen(ciphertext, false);
        benchmark::DoNotOptimize(opened.data());
    }
}
BENCHMARK(BM_OpenFloor)->Unit(benchmark::kMillisecond);

} // namespace

// Supplies main(), which reads the benchmark flags from the command line and runs the registered
// functions.
BENCHMARK_MAIN();
