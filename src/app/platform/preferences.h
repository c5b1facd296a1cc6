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

// QSettings in INI form at a file of our choosing. A key stands in the file as QSettings writes it
// ("mail_certificate_pin_host%3A993"), with "/" and "\" percent-encoded first, because QSettings reads
// them as group separators and some of our keys carry paths. Keys written by earlier versions, encoded
// as a whole and so escaped twice in the file, are still read; writing a key replaces its old form.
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
