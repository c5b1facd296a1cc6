/*
 * Creates network managers owned either by a QObject parent or, made parentless, by a unique_ptr.
 */
#include "platform/http_client.h"

namespace vexo::platform {

QNetworkAccessManager* makeHttpClient(QObject* parent) {
    return new QNetworkAccessManager(parent);
}

std::unique_ptr<QNetworkAccessManager> makeHttpClient() {
    return std::unique_ptr<QNetworkAccessManager>(makeHttpClient(nullptr));
}

} // namespace vexo::platform
