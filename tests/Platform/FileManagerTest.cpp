#include "Platform/FileManager.h"

#include "Support/PrivateBus.h"
#include "Support/SpawnedGroup.h"
#include "Support/TempHome.h"

#include <QDBusConnection>
#include <QDir>
#include <QUrl>
#include <gtest/gtest.h>

using namespace pomarel;

namespace {

constexpr char kMarker[] = "POMAREL_TEST_FILE_MANAGER_BUS";

// A file manager on the private bus that records the folders it was asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    FakeFileManager()
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-file-manager")))
    {
        registered = m_bus.isConnected()
            && m_bus.registerObject(
                QStringLiteral("/org/freedesktop/FileManager1"), this, QDBusConnection::ExportAllSlots)
            && m_bus.registerService(QStringLiteral("org.freedesktop.FileManager1"));
    }
    ~FakeFileManager() override { QDBusConnection::disconnectFromBus(QStringLiteral("fake-file-manager")); }

    bool registered = false;
    QList<QStringList> shown;

public Q_SLOTS:
    void ShowFolders(const QStringList& uris, const QString&) { shown.append(uris); }

private:
    QDBusConnection m_bus;
};

} // namespace

// The folder goes to the file manager as one URL, and only while it is a
// directory: a file, a relative path or a folder that has gone is refused.
TEST(FileManager, ShowsOnlyExistingFoldersThroughTheFileManagerService)
{
    POMAREL_RUN_ON_PRIVATE_BUS(kMarker);
    test::TempHome home;
    FakeFileManager manager;
    ASSERT_TRUE(manager.registered);
    const QString folder = home.file(QStringLiteral("a folder; with $(odd) name"));
    ASSERT_TRUE(QDir().mkpath(folder));
    home.write(QStringLiteral("plain.txt"), "x");

    EXPECT_FALSE(FileManager::showFolder(home.file(QStringLiteral("plain.txt"))));
    EXPECT_FALSE(FileManager::showFolder(QStringLiteral("relative/folder")));
    EXPECT_FALSE(FileManager::showFolder(home.file(QStringLiteral("gone"))));
    EXPECT_FALSE(FileManager::showFolder(QString()));
    EXPECT_TRUE(FileManager::showFolder(folder));
    ASSERT_TRUE(test::eventually([&] { return !manager.shown.isEmpty(); }));
    EXPECT_EQ(manager.shown, QList<QStringList> {{QUrl::fromLocalFile(folder).toString()}});
}

#include "FileManagerTest.moc"
