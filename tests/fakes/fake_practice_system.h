#pragma once

#include <QList>
#include <QMap>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <deque>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/http_server.h"

namespace vexo::test {

// One scripted answer of the fake practice system.
struct FakeReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/fhir+json";
    int delayMs = 0;
    QList<QPair<QByteArray, QByteArray>> headers = {}; // sent besides Content-Type, e.g. Location
    // No answer: after delayMs the server drops the connection, as one that timed out does.
    bool drop = false;

    static FakeReply json(int status, const nlohmann::ordered_json& body,
                          QByteArray contentType = "application/fhir+json", int delayMs = 0);
    static FakeReply outcome(int status, const QString& diagnostics);
    // 201 Created, with a Location header unless it is empty.
    static FakeReply created(const QByteArray& location, const nlohmann::ordered_json& body = nullptr);
    static FakeReply timeout(int delayMs = 50);
};

// The practice system's FHIR and OAuth endpoints over a real socket on 127.0.0.1 (HTTP or HTTPS).
// Answers come from per-route queues, then from per-route defaults, else 404; every request is kept,
// its body too. Routes cover the OAuth endpoints, the patient reads and the writes (Encounter,
// DocumentReference, Observation, Condition, Patient PUT, the context removal).
class FakePracticeSystem {
public:
    static constexpr const char* kBasePath = "/aps/fhir/api/r4";

    FakePracticeSystem();
    ~FakePracticeSystem();

    bool start(quint16 port = 0);
    bool startTls(const QSslConfiguration& tls, quint16 port = 0);
    void stop();
    quint16 port() const;
    int openConnections() const;
    // scheme://127.0.0.1:port/aps/fhir/api/r4
    QString baseUrl() const;

    // path: the full request path, e.g. "/oauth2/token"; fhirPath() builds FHIR resource paths.
    static QString fhirPath(const QString& relative);
    void enqueue(const QByteArray& method, const QString& path, FakeReply reply);
    void setDefault(const QByteArray& method, const QString& path, FakeReply reply);

    QList<platform::HttpRequest> requests;
    QList<platform::HttpRequest> requestsTo(const QByteArray& method, const QString& path) const;
    // The JSON bodies received on a route, in order.
    QList<nlohmann::ordered_json> bodiesTo(const QByteArray& method, const QString& path) const;

    // A self-signed certificate for 127.0.0.1 made with the openssl command; nothing when it fails.
    static std::optional<QSslConfiguration> makeTls(const QTemporaryDir& dir, const QString& name);

private:
    QCoro::Task<platform::HttpResponse> handle(platform::HttpRequest request);

    std::unique_ptr<platform::HttpServer> m_server;
    bool m_tls = false;
    QSslConfiguration m_tlsConfig;
    QMap<QString, std::deque<FakeReply>> m_queues;
    QMap<QString, FakeReply> m_defaults;
};

} // namespace vexo::test
