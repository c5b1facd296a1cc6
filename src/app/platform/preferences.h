#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

namespace vexo::platform {

// Small per-machine values (last user, server path mappings, folder grants, certificate pins).
class Preferences {
public:
    virtual ~Preferences() = default;
    virtual QVariant value(const QString& key, const QVariant& fallback = {}) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;
    virtual bool contains(const QString& key) const = 0;
};

// QSettings in INI form at a file of our choosing. Keys are percent-encoded, because QSettings reads
// "/" and "\" as group separators and some of our keys carry paths.
class SettingsFilePreferences final : public Preferences {
public:
    explicit SettingsFilePreferences(const QString& filePath);
    QVariant value(const QString& key, const QVariant& fallback = {}) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    bool contains(const QString& key) const override;

    static QString encodeKey(const QString& key);

private:
    std::unique_ptr<QSettings> m_settings;
};

} // namespace vexo::platform
