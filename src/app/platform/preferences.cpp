#include "platform/preferences.h"

#include <QUrl>

namespace vexo::platform {

SettingsFilePreferences::SettingsFilePreferences(const QString& filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {}

QString SettingsFilePreferences::encodeKey(const QString& key) {
    return QString::fromLatin1(QUrl::toPercentEncoding(key));
}

QVariant SettingsFilePreferences::value(const QString& key, const QVariant& fallback) const {
    return m_settings->value(encodeKey(key), fallback);
}

void SettingsFilePreferences::setValue(const QString& key, const QVariant& value) {
    m_settings->setValue(encodeKey(key), value);
    m_settings->sync();
}

void SettingsFilePreferences::remove(const QString& key) {
    m_settings->remove(encodeKey(key));
    m_settings->sync();
}

bool SettingsFilePreferences::contains(const QString& key) const {
    return m_settings->contains(encodeKey(key));
}

} // namespace vexo::platform
