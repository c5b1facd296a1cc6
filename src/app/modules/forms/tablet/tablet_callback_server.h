#pragma once

#include <QObject>
#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

#include "platform/coro.h"
#include "platform/http_server.h"

namespace vexo::forms::tablet {

class TabletLink;

// The forms controller's HTTP server for paired tablets, on all IPv4 interfaces: POST /heartbeat
// (the tablet is reachable at its base URL) and POST /result/<job> (a completed form or a cancel).
class TabletCallbackServer : public QObject {
    Q_OBJECT
public:
    // A completed form is a PDF of a few MB, sealed and base64url-encoded in JSON (a third more).
    static constexpr qsizetype kMaxBodyBytes = 48 * 1024 * 1024;
    // A heartbeat or a cancel is a few hundred bytes; a job never sent gets no more read than that.
    // Kept near that size, so that a sender who keeps the pace holds a place for a moment only.
    static constexpr qsizetype kMaxSmallBodyBytes = 4 * 1024;
    static constexpr qsizetype kMaxHeaderBytes = 16 * 1024;
    static constexpr int kMaxConnections = 16;
    // A tablet sends one request at a time.
    static constexpr int kMaxConnectionsPerPeer = 4;
    // Two completed forms at once, and a small body on every connection besides.
    static constexpr qsizetype kMaxHeldBodyBytes = 2 * kMaxBodyBytes + kMaxConnections * kMaxSmallBodyBytes;

    explicit TabletCallbackServer(TabletLink& link, QObject* parent = nullptr);

    bool listen(quint16 port);
    void close();
    bool isListening() const;
    quint16 port() const;
    QString errorString() const;

private:
    platform::HeadVerdict checkHead(const platform::HttpRequest& head) const;
    QCoro::Task<platform::HttpResponse> handle(platform::HttpRequest request);
    QCoro::Task<platform::HttpResponse> heartbeat(platform::HttpRequest request);
    QCoro::Task<platform::HttpResponse> result(platform::HttpRequest request, QString jobId);
    QCoro::Task<platform::HttpResponse> cancel(nlohmann::ordered_json body, QHostAddress peer, QString jobId);
    // Puts a late form into the archive; false when it could not be written.
    QCoro::Task<bool> rescue(QByteArray pdf, QString jobId);
    // The pairing's secret; nothing without one or without a secure store.
    QCoro::Task<std::optional<QString>> secretFor(QString pairingId);

    TabletLink& m_link;
    platform::HttpServer* m_server;
};

} // namespace vexo::forms::tablet
