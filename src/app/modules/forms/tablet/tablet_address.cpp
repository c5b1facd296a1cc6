/*
 * Judges tablet addresses from their text alone, without a name lookup. Validation and host
 * extraction share the scheme default and let QUrl do the parsing, whereas the check for this
 * computer cuts the string by hand and compares what remains with the caller's set.
 */
#include "modules/forms/tablet/tablet_address.h"

#include <QRegularExpression>
#include <QUrl>

namespace vexo::forms::tablet {

namespace {

QString withScheme(const QString& text) {
    const QString lower = text.toLower();
    if (lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://")))
        return text;
    return QStringLiteral("http://") + text;
}

bool isDottedIpv4(const QString& host) {
    static const QRegularExpression dotted(
        QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
    const QRegularExpressionMatch match = dotted.match(host);
    if (!match.hasMatch())
        return false;
    // The pattern limits only the number of digits, so "999" gets this far.
    for (int i = 1; i <= 4; ++i)
        if (match.captured(i).toInt() > 255)
            return false;
    return true;
}

} // namespace

bool isValidTabletReceiverUrl(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    const QUrl url(withScheme(trimmed), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    // QUrl returns -1 when no port is written, so a URL relying on the default port of http is
    // refused too.
    const int port = url.port();
    if (port < 1 || port > 65535)
        return false;
    // QUrl completes short forms ("192.168.1" becomes 192.168.0.1): the host must stand as written.
    const QString host = url.host();
    QString written = withScheme(trimmed).section(QStringLiteral("://"), 1);
    written = written.section(QRegularExpression(QStringLiteral("[/?#]")), 0, 0);
    written = written.section(QLatin1Char('@'), -1).section(QLatin1Char(':'), 0, 0);
    return isDottedIpv4(host) && written == host && !host.startsWith(QLatin1String("127."));
}

bool isLocalTabletAddress(const QString& address, const QSet<QString>& localAddresses) {
    QString host = address.trimmed().toLower();
    for (const QLatin1String scheme : {QLatin1String("http://"), QLatin1String("https://")})
        if (host.startsWith(scheme))
            host.remove(0, scheme.size());
    const qsizetype slash = host.indexOf(QLatin1Char('/'));
    if (slash >= 0)
        host.truncate(slash);
    if (host.indexOf(QLatin1Char(':'), 1) > 0 && !host.contains(QLatin1Char(']')))
        host.truncate(host.lastIndexOf(QLatin1Char(':')));
    return host.startsWith(QLatin1String("127.")) || host == QLatin1String("localhost") ||
           localAddresses.contains(host);
}

QString tabletHost(const QString& baseUrl) {
    const QString trimmed = baseUrl.trimmed();
    if (trimmed.isEmpty())
        return {};
    return QUrl(withScheme(trimmed)).host();
}

} // namespace vexo::forms::tablet
