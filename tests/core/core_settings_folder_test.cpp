/*
 * Picks a data folder as the first non-empty one of own, shared and fallback, checked through the
 * static folderOf and then through dataFolder on a settings object.
 */
#include <QString>

#include <gtest/gtest.h>

#include "core/core_settings.h"

namespace vexo::core {
namespace {

TEST(CoreSettingsFolder, OwnElseSharedElseFallback) {
    struct Row {
        const char* own;
        const char* shared;
        const char* fallback;
        const char* folder;
    };
    const Row rows[] = {
        {"/own", "/shared", "/support", "/own"}, {"", "/shared", "/support", "/shared"},
        {"", "", "/support", "/support"},        {"", "", "", ""},
        {" ", "/shared", "/support", " "}, // taken as given: a caller that trims, trims first
    };
    for (const Row& row : rows)
        EXPECT_EQ(CoreSettings::folderOf(row.own, row.shared, row.fallback), QString::fromUtf8(row.folder))
            << row.own << "|" << row.shared << "|" << row.fallback;
    // With email_db_path still unset, dataFolder yields custom_db_path. Once it is set, it wins
    // over both that shared path and the fallback passed as second argument.
    CoreSettings settings;
    settings.custom_db_path = QStringLiteral("/shared");
    EXPECT_EQ(settings.dataFolder(settings.email_db_path), QStringLiteral("/shared"));
    settings.email_db_path = QStringLiteral("/mail");
    EXPECT_EQ(settings.dataFolder(settings.email_db_path, QStringLiteral("/support")),
              QStringLiteral("/mail"));
}

} // namespace
} // namespace vexo::core
