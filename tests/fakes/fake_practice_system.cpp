/*
 * Plays scripted HTTP answers to real clients on the loopback address and keeps what they sent. A
 * test builds replies with the FakeReply factories, files them under a method and path, and starts
 * the server plain or with TLS. An incoming request runs through handle(), which records it, picks
 * a reply and turns it into a response, a late response or a dropped connection. Replies can be
 * filed before or after the start, since they live apart from the server object.
 */
#include "fakes/fake_practice_system.h"

#include <QFile>
#include <QProcess>
#include <QSslKey>

#include "platform/async.h"

namespace vexo::test {

namespace {

// The lookup key of a route, e.g. "POST /oauth2/token". Matching is exact, so method case and a
// trailing slash count.
QString routeKey(const QByteArray& method, const QString& path) {
    return QString::fromLatin1(method) + QLatin1Char(' ') + path;
}

} // namespace

FakeReply FakeReply::json(int status, const nlohmann::ordered_json& body, QByteArray contentType,
                          int delayMs) {
    FakeReply reply;
    reply.status = status;
    reply.body = QByteArray::fromStdString(body.dump());
    reply.contentType = std::move(contentType);
    reply.delayMs = delayMs;
    return reply;
}

FakeReply FakeReply::outcome(int status, const QString& diagnostics) {
    // The extra braces around the issue make it an array holding one object; one pair fewer would
    // turn it into a plain object.
    nlohmann::ordered_json body = {
        {"resourceType", "OperationOutcome"},
        {"issue",
         {{{"severity", "error"}, {"code", "processing"}, {"diagnostics", diagnostics.toStdString()}}}}};
    return json(status, body);
}

FakeReply FakeReply::created(const QByteArray& location, const nlohmann::ordered_json& body) {
    FakeReply reply = json(201, body);
    // json() has already written a null body as the text "null". Both fields are cleared, so
    // handle() sends an empty body and no Content-Type.
    if (body.is_null()) {
        reply.body.clear();
        reply.contentType.clear();
    }
    if (!location.isEmpty())
        reply.headers.append({QByteArray("Location"), location});
    return reply;
}

FakeReply FakeReply::timeout(int delayMs) {
    FakeReply reply;
    reply.delayMs = delayMs;
    // The status stays at 200 but is never sent: handle() looks at drop before it builds a
    // response.
    reply.drop = true;
    return reply;
}

FakePracticeSystem::FakePracticeSystem() = default;

// Closes the server while the queues and defaults still exist; as members declared after it, they
// would be destroyed before it.
FakePracticeSystem::~FakePracticeSystem() {
    stop();
}

bool FakePracticeSystem::start(quint16 port) {
    m_server = std::make_unique<platform::HttpServer>(
        [this](platform::HttpRequest request) { return handle(std::move(request)); });
    m_tls = false;
    return m_server->listen(QHostAddress::LocalHost, port);
}

bool FakePracticeSystem::startTls(const QSslConfiguration& tls, quint16 port) {
    m_server = std::make_unique<platform::HttpServer>(
        [this](platform::HttpRequest request) { return handle(std::move(request)); });
    m_tls = true;
    // Kept for handle(), which needs it to listen again with TLS after a dropped reply.
    m_tlsConfig = tls;
    return m_server->listenTls(QHostAddress::LocalHost, port, tls);
}

void FakePracticeSystem::stop() {
    if (m_server)
        m_server->close();
}

quint16 FakePracticeSystem::port() const {
    return m_server ? m_server->port() : 0;
}

int FakePracticeSystem::openConnections() const {
    return m_server ? m_server->openConnections() : 0;
}

// Holds the real port only once the server listens: with port 0 the system picks one at the start.
QString FakePracticeSystem::baseUrl() const {
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port())
        .arg(QLatin1String(kBasePath));
}

// For example, "Patient/1" becomes "/aps/fhir/api/r4/Patient/1". OAuth paths lie outside this base
// and are passed to enqueue() as they are.
QString FakePracticeSystem::fhirPath(const QString& relative) {
    return QLatin1String(kBasePath) + QLatin1Char('/') + relative;
}

void FakePracticeSystem::enqueue(const QByteArray& method, const QString& path, FakeReply reply) {
    m_queues[routeKey(method, path)].push_back(std::move(reply));
}

void FakePracticeSystem::setDefault(const QByteArray& method, const QString& path, FakeReply reply) {
    m_defaults.insert(routeKey(method, path), std::move(reply));
}

QList<platform::HttpRequest> FakePracticeSystem::requestsTo(const QByteArray& method,
                                                            const QString& path) const {
    QList<platform::HttpRequest> found;
    for (const platform::HttpRequest& request : requests) {
        if (request.method == method && request.path == path)
            found << request;
    }
    return found;
}

QList<nlohmann::ordered_json> FakePracticeSystem::bodiesTo(const QByteArray& method,
                                                           const QString& path) const {
    // Parsing without exceptions leaves a discarded value for a body that isn't JSON, so the list
    // keeps the length and order of requestsTo().
    QList<nlohmann::ordered_json> bodies;
    for (const platform::HttpRequest& request : requestsTo(method, path))
        bodies << nlohmann::ordered_json::parse(request.body.toStdString(), nullptr, false);
    return bodies;
}

QCoro::Task<platform::HttpResponse> FakePracticeSystem::handle(platform::HttpRequest request) {
    requests << request;
    const QString key = routeKey(request.method, request.path);
    FakeReply reply = FakeReply::outcome(404, QStringLiteral("Nicht gefunden"));
    auto queue = m_queues.find(key);
    // A queued reply is used up, a default stays. With one queued 500 and a default 200, the first
    // request gets 500 and later ones 200. The reply is taken before the delay, so a second
    // request arriving meanwhile gets the next one.
    if (queue != m_queues.end() && !queue->empty()) {
        reply = queue->front();
        queue->pop_front();
    } else if (m_defaults.contains(key)) {
        reply = m_defaults.value(key);
    }
    if (reply.delayMs > 0)
        co_await platform::sleepFor(reply.delayMs);
    if (reply.drop) {
        // Listening anew on the same port drops the open connections without an answer.
        const quint16 current = port();
        if (m_tls)
            m_server->listenTls(QHostAddress::LocalHost, current, m_tlsConfig);
        else
            m_server->listen(QHostAddress::LocalHost, current);
        co_return platform::HttpResponse{};
    }
    platform::HttpResponse response;
    response.status = reply.status;
    if (!reply.contentType.isEmpty())
        response.headers.append({QByteArray("Content-Type"), reply.contentType});
    response.headers.append(reply.headers);
    response.body = reply.body;
    co_return response;
}

std::optional<QSslConfiguration> FakePracticeSystem::makeTls(const QTemporaryDir& dir, const QString& name) {
    const QString key = dir.filePath(name + QStringLiteral("-key.pem"));
    const QString cert = dir.filePath(name + QStringLiteral("-cert.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + name, "-days", "1",
                   "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return std::nullopt;
    QFile certFile(cert);
    QFile keyFile(key);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(certFile.readAll(), QSsl::Pem));
    tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem));
    return tls;
}

} // namespace vexo::test
