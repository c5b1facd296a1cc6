/*
 * Prepares text for the traffic log in two ways: hiding credentials and shortening long bodies.
 * The masking functions replace token values, authorization data and given secrets with a fixed
 * mask, while the body functions only drop embedded document data or cut at a length. Since the
 * body functions mask nothing, text has to be masked before it is cut, because a secret cut in
 * half no longer matches.
 */
#include "core/fhir/fhir_traffic_log.h"

#include <QRegularExpression>

namespace vexo::fhir::trafficlog {

namespace {

QString cut(const QString& text, qsizetype limit) {
    if (text.size() <= limit)
        return text;
    return text.left(limit) + QStringLiteral("\n... (truncated)");
}

} // namespace

QString mask(QString text, const QStringList& secrets) {
    static const QRegularExpression jsonField(QStringLiteral(
        R"RX(("(?:refresh_token|access_token|device_code|id_token)"\s*:\s*")(?:[^"\\]|\\.)*("))RX"));
    static const QRegularExpression formField(
        QStringLiteral(R"RX(((?:^|[&?\s])(?:refresh_token|access_token|device_code|id_token)=)[^&\s"]*)RX"));
    static const QRegularExpression credential(
        QStringLiteral(R"RX(\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]+)RX"),
        QRegularExpression::CaseInsensitiveOption);
    for (const QString& secret : secrets) {
        // Very short values are skipped, as they would also match unrelated text.
        if (secret.size() >= 4) {
            text.replace(secret, QLatin1String(kMask));
            // A form body carries the secret percent-encoded, so "a+b/" must also be found as
            // "a%2Bb%2F".
            const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));
            if (encoded != secret)
                text.replace(encoded, QLatin1String(kMask));
        }
    }
    // The escape branch keeps \" inside the value, so an escaped quote does not end the match
    // early.
    text.replace(jsonField, QStringLiteral("\\1***\\2"));
    text.replace(formField, QStringLiteral("\\1***"));
    text.replace(credential, QStringLiteral("\\1 ***"));
    return text;
}

QString headers(const FhirHeaders& headers) {
    QStringList parts;
    for (const auto& [name, value] : headers) {
        QString shown = QString::fromUtf8(value);
        if (name.compare("Authorization", Qt::CaseInsensitive) == 0) {
            // The scheme stays readable: "Bearer abc" becomes "Bearer ***", and a value without a
            // blank becomes "***".
            const qsizetype blank = shown.indexOf(QLatin1Char(' '));
            shown = (blank < 0 ? QString() : shown.left(blank + 1)) + QLatin1String(kMask);
        } else if (name.compare("X-API-Key", Qt::CaseInsensitive) == 0) {
            shown = QLatin1String(kMask);
        }
        parts << QString::fromUtf8(name) + QStringLiteral(": ") + shown;
    }
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

QString postBody(const QString& body) {
    if (body.size() <= 3000)
        return body;
    // Document attachments would fill the log: their Base64 data is cut out.
    QString result = body;
    const QString key = QStringLiteral("\"data\":");
    qsizetype from = 0;
    while (true) {
        const qsizetype found = result.indexOf(key, from);
        if (found < 0)
            break;
        const qsizetype open = result.indexOf(QLatin1Char('"'), found + 7);
        if (open < 0)
            break;
        const qsizetype close = result.indexOf(QLatin1Char('"'), open + 1);
        if (close < 0)
            break;
        result.replace(open + 1, close - open - 1, QLatin1String(kPdfDataRemoved));
        // Key, quotes and the 33-character placeholder take 42 characters in compact JSON, so the
        // search resumes behind this field.
        from = found + 45;
    }
    return cut(result, 5000);
}

QString putBody(const QString& body) {
    return cut(body, 3000);
}

QString responseBody(const QString& body) {
    return cut(body, 2000);
}

} // namespace vexo::fhir::trafficlog
