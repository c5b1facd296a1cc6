#include "platform/preferences.h"

#include <QUrl>

namespace vexo::platform {

namespace {

// How keys were written before: every character but letters, digits and "-._~" percent-encoded, which
// QSettings then escaped once more ("host:993" stood in the file as "host%253A993").
QString legacyKey(const QString& key) {
    return QString::fromLatin1(QUrl::toPercentEncoding(key));
}

} // namespace

SettingsFilePreferences::SettingsFilePreferences(const QString& filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {}

QString SettingsFilePreferences::encodeKey(const QString& key) {
    // QSettings escapes every other character in the file itself; only its group separators, and "%"
    // to keep the encoding reversible, are left to us.
    QString encoded;
    encoded.reserve(key.size());
    for (const QChar c : key) {
        if (c == u'%')
            encoded += QStringLiteral("%25");
        else if (c == u'/')
            encoded += QStringLiteral("%2F");
        else if (c == u'\\')
            encoded += QStringLiteral("%5C");
        else
            encoded += c;
    }
    return encoded;
}

QVariant SettingsFilePreferences::value(const QString& key, const QVariant& fallback) const {
    const QString encoded = encodeKey(key);
    if (m_settings->contains(encoded))
        return m_settings->value(encoded);
    return m_settings->value(legacyKey(key), fallback);
}

void SettingsFilePreferences::setValue(const QString& key, const QVariant& value) {
    const QString encoded = encodeKey(key);
    const QString legacy = legacyKey(key);
    m_settings->setValue(encoded, value);
    if (legacy != encoded)
        m_settings->remove(legacy);
    m_settings->sync();
}

void SettingsFilePreferences::remove(const QString& key) {
    m_settings->remove(encodeKey(key));
    m_settings->remove(legacyKey(key));
    m_settings->sync();
}

bool SettingsFilePreferences::contains(const QString& key) const {
    return m_settings->contains(encodeKey(key)) || m_settings->contains(legacyKey(key));
}

} // namespace vexo::platform
