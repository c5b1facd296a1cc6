/*
 * Acts as the tablet end of the form transfer: it takes sealed jobs over HTTP, opens them and
 * sends results, cancels and heartbeats back to the PC. adoptQrText() supplies the pairing id and
 * secret from which the keys are derived, so it comes before a job can be opened. handle() then
 * records a job on "/process" and, if an automatic answer is set, lets answer() post to the job's
 * callback URL. The cryptography here goes straight to OpenSSL, and the static helpers let a test
 * seal, open or sign messages without a running tablet.
 */
#include "fakes/fake_tablet.h"

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QUrl>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "platform/async.h"

namespace vexo::test {

namespace {

using json = nlohmann::ordered_json;

// The tablet app's copy of the shared constants.
constexpr char kEncSalt[] = "vexoforms-enc|";
// A different salt from the encryption one gives an independent MAC key, although both come from
// the same secret.
constexpr char kMacSalt[] = "vexoforms-hmac|";
constexpr char kInfo[] = "vexoforms-transfer";
// These labels open the MAC input, so a MAC made for one kind of message doesn't fit another, even
// under the same key.
constexpr char kReqLabel[] = "REQ|";
constexpr char kResLabel[] = "RES|";
constexpr char kCanLabel[] = "CAN|";

const unsigned char* u(const QByteArray& b) {
    return reinterpret_cast<const unsigned char*>(b.constData());
}

// Derives 32 bytes with HKDF-SHA256, extract and expand in one go. The chain stops at the first
// failing step, and the context is freed before the throw.
QByteArray hkdf(const QByteArray& ikm, const QByteArray& salt, const QByteArray& info) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    QByteArray out(32, '\0');
    size_t len = 32;
    const bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 &&
                    EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) == 1 &&
                    EVP_PKEY_CTX_set1_hkdf_salt(ctx, u(salt), int(salt.size())) == 1 &&
                    EVP_PKEY_CTX_set1_hkdf_key(ctx, u(ikm), int(ikm.size())) == 1 &&
                    EVP_PKEY_CTX_add1_hkdf_info(ctx, u(info), int(info.size())) == 1 &&
                    EVP_PKEY_derive(ctx, reinterpret_cast<unsigned char*>(out.data()), &len) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("fake tablet: HKDF failed");
    return out;
}

struct Keys {
    QByteArray enc;
    QByteArray mac;
};

// The secret travels as base64url text and is decoded before use. The pairing id is part of both
// salts, so the same secret under another pairing id yields other keys.
Keys keysOf(const QString& pairingId, const QString& secret) {
    const QByteArray ikm = FakeTablet::unb64url(secret.toLatin1());
    return {hkdf(ikm, QByteArray(kEncSalt) + pairingId.toUtf8(), kInfo),
            hkdf(ikm, QByteArray(kMacSalt) + pairingId.toUtf8(), kInfo)};
}

// AES-256-GCM through the fetched cipher and parameter API; tag appended to the result when sealing.
QByteArray gcm(bool seal, const QByteArray& key, const QByteArray& nonce, const QByteArray& aad,
               const QByteArray& input, QByteArray* tag) {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    size_t ivLen = size_t(nonce.size());
    OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_AEAD_IVLEN, &ivLen), OSSL_PARAM_END};
    QByteArray out(input.size() + 16, '\0');
    int n = 0, m = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // The call without an output buffer feeds in the additional data, which is authenticated but
    // not encrypted. Its count in n is then overwritten by the length of the real output, which
    // the final step needs as its offset.
    bool ok = EVP_CipherInit_ex2(ctx, cipher, u(key), u(nonce), seal ? 1 : 0, params) == 1 &&
              EVP_CipherUpdate(ctx, nullptr, &n, u(aad), int(aad.size())) == 1 &&
              EVP_CipherUpdate(ctx, o, &n, u(input), int(input.size())) == 1;
    // When opening, the expected tag must be set before the final step, because that step compares
    // it and fails on a mismatch.
    if (ok && !seal) {
        QByteArray t = *tag;
        OSSL_PARAM tp[] = {
            OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, t.data(), size_t(t.size())),
            OSSL_PARAM_END};
        ok = EVP_CIPHER_CTX_set_params(ctx, tp) == 1;
    }
    ok = ok && EVP_CipherFinal_ex(ctx, o + n, &m) == 1;
    // The tag exists only after the final step. It leaves through the pointer, and the returned
    // ciphertext is as long as the input.
    if (ok && seal) {
        tag->resize(16);
        OSSL_PARAM tp[] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag->data(), 16),
                           OSSL_PARAM_END};
        ok = EVP_CIPHER_CTX_get_params(ctx, tp) == 1;
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    if (!ok)
        return {};
    out.resize(n + m);
    return out;
}

// Gives a field the way the MAC input needs it: a string without quotes, anything else as JSON
// text, so the number 2 becomes "2". A missing field reads "null", the same as an explicit null,
// and keeps its place between the separators.
QByteArray str(const json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end())
        return "null";
    return it->is_string() ? QByteArray::fromStdString(it->get<std::string>())
                           : QByteArray::fromStdString(it->dump());
}

} // namespace

QByteArray FakeTablet::hmac(const QByteArray& key, const QByteArray& data) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_END};
    QByteArray out(32, '\0');
    size_t len = 0;
    const bool ok = EVP_MAC_init(ctx, u(key), size_t(key.size()), params) == 1 &&
                    EVP_MAC_update(ctx, u(data), size_t(data.size())) == 1 &&
                    EVP_MAC_final(ctx, reinterpret_cast<unsigned char*>(out.data()), &len, 32) == 1;
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    if (!ok)
        throw std::runtime_error("fake tablet: HMAC failed");
    return out;
}

QByteArray FakeTablet::b64url(const QByteArray& bytes) {
    // Four characters for each started group of three bytes, plus one for the terminating zero
    // that OpenSSL writes. A 16-byte tag needs 4 * 6 + 1 = 25 bytes; 24 characters are written,
    // and without the two '=' 22 remain.
    QByteArray out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), u(bytes), int(bytes.size()));
    out.resize(n);
    while (out.endsWith('='))
        out.chop(1);
    return out.replace('+', '-').replace('/', '_');
}

QByteArray FakeTablet::unb64url(const QByteArray& text) {
    QByteArray padded = text;
    padded.replace('-', '+').replace('_', '/');
    // The decoder takes only whole groups of four, so the stripped padding is put back first.
    while (padded.size() % 4)
        padded += '=';
    QByteArray out(padded.size(), '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), u(padded), int(padded.size()));
    if (n < 0)
        return {};
    // The decoder counts padding as zero bytes. 22 characters padded to 24 decode to 18 bytes, and
    // taking off the two '=' leaves the 16 real ones.
    out.resize(n - padded.count('='));
    return out;
}

QByteArray FakeTablet::macKeyOf(const QString& pairingId, const QString& secret) {
    return keysOf(pairingId, secret).mac;
}

json FakeTablet::sealResponse(const QString& pairingId, const QString& secret, const QString& jobId,
                              const QByteArray& pdf) {
    const Keys keys = keysOf(pairingId, secret);
    // GCM must not see the same nonce twice under one key, so each response draws 12 fresh random
    // bytes.
    QByteArray nonce(12, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), 12);
    QByteArray tag;
    const QByteArray ciphertext = gcm(true, keys.enc, nonce, pairingId.toUtf8(), pdf, &tag);
    json e = json::object();
    e["v"] = 2;
    e["pairingId"] = pairingId.toStdString();
    e["jobId"] = jobId.toStdString();
    e["nonce"] = b64url(nonce).toStdString();
    e["ciphertext"] = b64url(ciphertext).toStdString();
    e["tag"] = b64url(tag).toStdString();
    // The MAC covers the encoded texts as they stand in the envelope, not the raw bytes. The order
    // of the fields is part of the format, and the literal 2 must match "v" above.
    const QByteArray input = QByteArray(kResLabel) + "2|" + str(e, "pairingId") + '|' + str(e, "jobId") +
                             '|' + str(e, "nonce") + '|' + str(e, "ciphertext") + '|' + str(e, "tag");
    e["mac"] = b64url(hmac(keys.mac, input)).toStdString();
    return e;
}

std::optional<json> FakeTablet::openRequest(const json& e, const QString& secret) {
    // The pairing id comes from the envelope itself. A changed one leads to different keys, so the
    // MAC check below fails.
    const QString pairingId = QString::fromUtf8(str(e, "pairingId"));
    const Keys keys = keysOf(pairingId, secret);
    const QByteArray input = QByteArray(kReqLabel) + str(e, "v") + '|' + str(e, "pairingId") + '|' +
                             str(e, "jobId") + '|' + str(e, "callbackUrl") + '|' + str(e, "nonce") + '|' +
                             str(e, "ciphertext") + '|' + str(e, "tag");
    // Checked before anything is decrypted; a request with a changed field or another secret ends
    // here.
    if (b64url(hmac(keys.mac, input)) != str(e, "mac"))
        return std::nullopt;
    QByteArray tag = unb64url(str(e, "tag"));
    const QByteArray plain = gcm(false, keys.enc, unb64url(str(e, "nonce")), pairingId.toUtf8(),
                                 unb64url(str(e, "ciphertext")), &tag);
    if (plain.isNull())
        return std::nullopt;
    json body = json::parse(plain.toStdString(), nullptr, false);
    if (body.is_discarded())
        return std::nullopt;
    return body;
}

QString FakeTablet::heartbeatMac(const QString& secret, const QString& pairingId, const QString& receiverUrl,
                                 qint64 timestampMs) {
    // Keyed with the decoded secret itself, not with the derived MAC key, and without a label in
    // front.
    const QByteArray input =
        pairingId.toUtf8() + '|' + receiverUrl.toUtf8() + '|' + QByteArray::number(timestampMs);
    return QString::fromLatin1(b64url(hmac(unb64url(secret.toLatin1()), input)));
}

json FakeTablet::signedCancel(const QString& pairingId, const QString& secret, const QString& jobId) {
    json c = json::object();
    c["status"] = "cancelled";
    c["pairingId"] = pairingId.toStdString();
    c["jobId"] = jobId.toStdString();
    // The version is part of the signed text but not a field of the message, so the receiver has
    // to know it.
    const QByteArray input = QByteArray(kCanLabel) + "2|" + pairingId.toUtf8() + '|' + jobId.toUtf8();
    c["mac"] = b64url(hmac(macKeyOf(pairingId, secret), input)).toStdString();
    return c;
}

FakeTablet::FakeTablet() = default;

// Clears the flag that answer() looks at after its wait, since such a coroutine can resume when
// the tablet is already gone.
FakeTablet::~FakeTablet() {
    *m_alive = false;
    stop();
}

// Port 0 lets the system choose. The address is also the one post() and get() send from.
bool FakeTablet::start(const QHostAddress& address) {
    m_address = address;
    m_server = std::make_unique<platform::HttpServer>(
        [this](platform::HttpRequest r) { return handle(std::move(r)); });
    return m_server->listen(address, 0);
}

void FakeTablet::stop() {
    if (m_server)
        m_server->close();
}

quint16 FakeTablet::port() const {
    return m_server ? m_server->port() : 0;
}

QString FakeTablet::baseUrl() const {
    return QStringLiteral("http://%1:%2").arg(m_address.toString()).arg(port());
}

bool FakeTablet::adoptQrText(const QByteArray& qrText) {
    // Checked before the first assignment, so a refused text leaves an earlier pairing untouched.
    // The two URLs are optional and become empty when absent.
    json payload = json::parse(qrText.toStdString(), nullptr, false);
    if (!payload.is_object() || !payload.contains("pairingId") || !payload.contains("secret"))
        return false;
    qrPayload = payload;
    pairingId = QString::fromStdString(payload["pairingId"].get<std::string>());
    secret = QString::fromStdString(payload["secret"].get<std::string>());
    pairingTestUrl = QString::fromStdString(payload.value("pairingTestUrl", std::string()));
    pcBaseUrl = QString::fromStdString(payload.value("pcBaseUrl", std::string()));
    return true;
}

QCoro::Task<platform::HttpResponse> FakeTablet::handle(platform::HttpRequest request) {
    if (request.path == QLatin1String("/status")) {
        ++statusRequests;
        co_return platform::HttpResponse::json(statusCode, "{\"status\":\"ready\"}");
    }
    if (request.path == QLatin1String("/process") && request.method == "POST") {
        json envelope = json::parse(request.body.toStdString(), nullptr, false);
        if (!envelope.is_object())
            co_return platform::HttpResponse::json(400, "{}");
        // Recorded before the job is judged. A job that can't be opened adds an empty entry to
        // openedBodies, so both lists keep the same indexes; a body that isn't a JSON object
        // enters neither.
        receivedEnvelopes.append(envelope);
        openedBodies.append(openRequest(envelope, secret));
        if (!openedBodies.last())
            co_return platform::HttpResponse::json(403, "{}");
        // Comes after the opening, so a test that makes the tablet busy can still read the job; no
        // automatic answer follows.
        if (processStatus != 200)
            co_return platform::HttpResponse::json(processStatus, "{\"error\":\"busy\"}");
        // Not awaited: the PC gets its "accepted" without waiting for the callback to finish. The
        // envelope is passed by value because the coroutine outlives this handler.
        if (autoAnswer != AutoAnswer::None)
            answer(envelope);
        co_return platform::HttpResponse::json(200, "{\"status\":\"accepted\"}");
    }
    co_return platform::HttpResponse::json(404, "{}");
}

QCoro::Task<> FakeTablet::answer(json envelope) {
    const QString jobId = QString::fromStdString(envelope["jobId"].get<std::string>());
    lastCallbackUrl = QString::fromStdString(envelope["callbackUrl"].get<std::string>());
    json body;
    switch (autoAnswer) {
    case AutoAnswer::Result:
        body = sealResponse(pairingId, secret, jobId, completedPdf);
        break;
    case AutoAnswer::Cancel:
        // A cancel without job id or MAC, as opposed to the signed one below.
        body = json{{"status", "cancelled"}};
        break;
    case AutoAnswer::SignedCancel:
        body = signedCancel(pairingId, secret, jobId);
        break;
    case AutoAnswer::None:
        co_return;
    }
    // Stored before sending, so replayLastAnswer() can repeat it byte for byte, with the same
    // nonce and MAC.
    lastAnswerBody = QByteArray::fromStdString(body.dump());
    // The coroutine holds its own share of the flag, which therefore stays readable after the
    // tablet is destroyed. Members may be touched after the wait only if it is still true.
    const std::shared_ptr<bool> alive = m_alive;
    TabletReply reply = co_await post(lastCallbackUrl, lastAnswerBody);
    if (*alive)
        autoAnswerReplies.append(reply);
}

QCoro::Task<TabletReply> FakeTablet::replayLastAnswer() {
    return post(lastCallbackUrl, lastAnswerBody);
}

// Sends one request over a fresh socket and reads until the other side closes. It works on its
// parameters alone, so it can finish without the tablet. A failed bind or connect, or an answer
// without a complete head, gives a default TabletReply.
QCoro::Task<TabletReply> FakeTablet::exchange(QHostAddress from, QByteArray method, QString url,
                                              QByteArray body) {
    const QUrl target(url);
    QTcpSocket socket;
    // A tablet sends from its own address, as the PC's address checks see it.
    if (!from.isNull() && !socket.bind(from))
        co_return TabletReply{};
    // One limit for the whole exchange: time spent connecting counts too, and each wait below gets
    // only what is left.
    const QDeadlineTimer deadline(60 * 1000);
    QCoro::Task<bool> connecting =
        platform::connectWithin(socket, QHostAddress(target.host()), quint16(target.port(80)), 5000);
    if (!co_await std::move(connecting))
        co_return TabletReply{};
    QByteArray request = method + ' ' +
                         target.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment) +
                         " HTTP/1.1\r\nHost: " + target.authority().toUtf8() + "\r\n";
    if (method == "POST")
        request +=
            "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    socket.write(request + "Connection: close\r\n\r\n" + body);
    // The PC answers once and closes; a connection it drops has no answer.
    QByteArray answer;
    while (!deadline.hasExpired()) {
        QCoro::Task<> waiting = platform::waitForSocketActivity(socket, int(deadline.remainingTime()));
        co_await std::move(waiting);
        // Read before the state is checked, so bytes that arrive together with the close aren't
        // lost.
        answer += socket.readAll();
        if (socket.state() == QAbstractSocket::UnconnectedState)
            break;
    }
    const qsizetype headEnd = answer.indexOf("\r\n\r\n");
    if (!answer.startsWith("HTTP/1.1 ") || headEnd < 0)
        co_return TabletReply{};
    // "HTTP/1.1 " is nine characters long, so the three digits from index 9 are the status. The
    // body starts four bytes after headEnd, behind the blank line.
    co_return TabletReply{answer.mid(9, 3).toInt(), answer.mid(headEnd + 4)};
}

QCoro::Task<TabletReply> FakeTablet::post(QString url, QByteArray body) {
    return exchange(m_address, "POST", std::move(url), std::move(body));
}

QCoro::Task<TabletReply> FakeTablet::get(QString url) {
    return exchange(m_address, "GET", std::move(url), {});
}

QCoro::Task<TabletReply> FakeTablet::pairingTest(QString receiverUrl) {
    json body = json::object();
    body["pairingId"] = pairingId.toStdString();
    body["receiverUrl"] = receiverUrl.toStdString();
    return post(pairingTestUrl, QByteArray::fromStdString(body.dump()));
}

// The caller supplies the time, so a test can send an old or future one that is still correctly
// signed. The MAC is made from the same values as the body.
QCoro::Task<TabletReply> FakeTablet::heartbeat(QString receiverUrl, qint64 timestampMs) {
    json body = json::object();
    body["pairingId"] = pairingId.toStdString();
    body["receiverUrl"] = receiverUrl.toStdString();
    body["timestamp"] = timestampMs;
    body["mac"] = heartbeatMac(secret, pairingId, receiverUrl, timestampMs).toStdString();
    return post(pcBaseUrl + QStringLiteral("/heartbeat"), QByteArray::fromStdString(body.dump()));
}

} // namespace vexo::test
