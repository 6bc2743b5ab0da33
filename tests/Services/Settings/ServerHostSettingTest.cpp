/*
 * Stores different values under the server key in a temporary INI file and checks which server, if
 * any, ServerHostSetting::read() makes of each.
 */
#include "Services/Settings/ServerHostSetting.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pomarel;

TEST(ServerHostSetting, TheKeyNamesTheServerAndOnlyAnAddressCounts)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("s.conf")), QSettings::IniFormat);
    // Reads afresh on each call, so it sees the value set just before; an empty result becomes
    // "none".
    const auto host = [&]() -> QString {
        const std::optional<ServerHost> server = ServerHostSetting::read(settings);
        return server ? server->httpBase().toString() : QStringLiteral("none");
    };

    EXPECT_EQ(host(), QStringLiteral("https://") + ServerHostSetting::defaultHost());

    // The loopback address gets http, where the default host above gets https.
    settings.setValue(QLatin1String(ServerHostSetting::key), QStringLiteral("localhost:8787"));
    EXPECT_EQ(host(), QStringLiteral("http://localhost:8787"));
    // A key that is present but empty gives no server, unlike the missing key, which gave the
    // default.
    settings.setValue(QLatin1String(ServerHostSetting::key), QString());
    EXPECT_EQ(host(), QStringLiteral("none"));
    settings.setValue(QLatin1String(ServerHostSetting::key), QStringLiteral("https://evil.example.net/"));
    EXPECT_EQ(host(), QStringLiteral("none"));

    // Written by hand into the file and read back by a fresh reader.
    settings.setValue(QLatin1String(ServerHostSetting::key), QStringLiteral("[::1]:9"));
    // setValue() may leave the change in memory; sync() puts it in the file.
    settings.sync();
    const QSettings again(settings.fileName(), QSettings::IniFormat);
    const std::optional<ServerHost> server = ServerHostSetting::read(again);
    ASSERT_TRUE(server);
    EXPECT_EQ(server->httpBase().toString(), QStringLiteral("http://[::1]:9"));
}
