// Inert mode, as under a test host: nothing of the user's settings, secrets,
// autostart entries or earlier product's data is read or written. The flag is
// fixed per process, so this program runs inert from its first line.
#include "Services/Account/KeychainAccountStore.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Settings/LegacyImport.h"
#include "Services/Settings/LoginItem.h"
#include "Services/Settings/MemoryKeychain.h"
#include "Services/Settings/SecretStores.h"
#include "Services/Settings/UserDefaults.h"
#include "Support/TempHome.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList filesBelow(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next().mid(root.size() + 1);
    files.sort();
    return files;
}

TEST(InertModeTest, NoSettingsFileSecretAutostartEntryOrImportIsTouched)
{
    qputenv("XCTestConfigurationFilePath", "");
    ASSERT_TRUE(SecretStores::isTestHost());

    test::TempHome home;
    // Any use of the real Secret Service would fail on this bus address.
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home.file("no-bus")).toUtf8());
    const QByteArray userSettings = "[General]\nramWarnGB=5\n";
    home.write(".config/Pomarel/Pomarel.conf", userSettings);
    home.write(".config/Pomarel/com.tesrok.pomarel.testhost.conf", "[General]\nramWarnGB=3\n");
    home.write(".config/Tolvane/Tolvane.conf", "[General]\nidleHours=9\n");
    home.write(".local/share/Tolvane/history/2026-12-01.json", "{}");

    // Settings: the inert suite starts empty and the user's file is left alone.
    QSettings* defaults = UserDefaults::app();
    {
        AppSettings settings(defaults);
        EXPECT_EQ(settings.ramWarnGB(), 8.0);
        EXPECT_EQ(settings.idleHours(), 2.0);
        settings.setRamWarnGB(9);
        UserDefaults::save(defaults);
    }
    EXPECT_EQ(read(UserDefaults::standardPath()), userSettings);
    EXPECT_TRUE(read(UserDefaults::testHostPath()).contains("ramWarnGB=9"));

    // Secrets stay in memory, whatever the item asks for.
    KeychainAccountStore account;
    EXPECT_TRUE(KeychainAccountStore::defaultItem().usesMemory());
    EXPECT_TRUE(account.saveToken(QStringLiteral("tok")));
    EXPECT_EQ(account.loadToken(), QStringLiteral("tok"));
    EXPECT_EQ(MemoryKeychain::data(QStringLiteral("com.tesrok.pomarel.account"), QStringLiteral("default")),
        QByteArray("\"tok\""));

    // No autostart entry.
    EXPECT_TRUE(LoginItem::setEnabled(true));
    EXPECT_FALSE(QFileInfo::exists(LoginItem::desktopFilePath()));

    // No import.
    LegacyImport importer;
    EXPECT_EQ(importer.defaults, nullptr);
    importer.run();

    // The settings' working copies are Pomarel's own, beside them, for as
    // long as the settings are in use.
    QStringList files = filesBelow(home.path());
    files.removeIf([](const QString& file) { return file.contains(QStringLiteral(".pomarel-tmp.")); });
    EXPECT_EQ(files,
        (QStringList {".config/Pomarel/Pomarel.conf", ".config/Pomarel/com.tesrok.pomarel.testhost.conf",
            ".config/Tolvane/Tolvane.conf", ".local/share/Tolvane/history/2026-12-01.json"}));
    EXPECT_EQ(read(UserDefaults::standardPath()), userSettings);
}

} // namespace
} // namespace pomarel
