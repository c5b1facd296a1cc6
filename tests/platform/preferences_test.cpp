// The preference file as QSettings and an administrator write it, and certificate pins kept in it.
#include <QFile>

#include "platform/certificate_pins.h"
#include "platform/preferences.h"
#include "support/test_helpers.h"

using namespace vexo::platform;

namespace {

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// A pin is found whether its key stands in the file as QSettings writes it or as earlier versions of
// the program wrote it (escaped twice); pinning writes the plain form and drops the old one.
TEST(PreferencesTest, CertificatePinsAreReadInEveryFormAndWrittenAsQtWritesKeys) {
    struct Case {
        const char* name;
        QByteArray line;
    };
    const Case cases[] = {
        {"as QSettings writes it", "mail_certificate_pin_127.0.0.1%3A993=AA:BB\n"},
        {"escaped twice, as before", "mail_certificate_pin_127.0.0.1%253A993=AA:BB\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vexo::test::TempPaths temp;
        const QString path = temp.root() + "/preferences.ini";
        writeFile(path, "[General]\n" + c.line);
        {
            SettingsFilePreferences preferences(path);
            CertificatePins pins(preferences, "mail");
            EXPECT_EQ(pins.pinned("127.0.0.1", 993), "AA:BB");
            EXPECT_EQ(pins.pinned("127.0.0.1", 994), "");
            pins.pin("127.0.0.1", 993, "cc:dd");
            EXPECT_EQ(pins.pinned("127.0.0.1", 993), "CC:DD");
        }
        const QByteArray written = contentOf(path);
        EXPECT_TRUE(written.contains("mail_certificate_pin_127.0.0.1%3A993=CC:DD")) << written.toStdString();
        EXPECT_FALSE(written.contains("%25")) << written.toStdString();
        SettingsFilePreferences reopened(path);
        EXPECT_EQ(CertificatePins(reopened, "mail").pinned("127.0.0.1", 993), "CC:DD");
    }
}

// Keys that carry paths keep their separators, and every key reads back what was written.
TEST(PreferencesTest, KeysWithPathsAndOtherCharactersRoundTrip) {
    vexo::test::TempPaths temp;
    const QString path = temp.root() + "/preferences.ini";
    const QStringList keys{"last_user", "server_path_mapping_/srv/praxis/Befunde",
                           "mapping_\\\\server\\share", "grüße 100%", "a%2Fb"};
    {
        SettingsFilePreferences preferences(path);
        for (const QString& key : keys)
            preferences.setValue(key, key + "=wert");
    }
    SettingsFilePreferences reopened(path);
    for (const QString& key : keys) {
        EXPECT_TRUE(reopened.contains(key)) << key.toStdString();
        EXPECT_EQ(reopened.value(key).toString(), key + "=wert") << key.toStdString();
    }
    EXPECT_FALSE(reopened.contains("server_path_mapping_%2Fsrv%2Fpraxis%2FBefunde")) << "no two keys meet";
    reopened.remove(keys[1]);
    EXPECT_FALSE(reopened.contains(keys[1]));
}

} // namespace
