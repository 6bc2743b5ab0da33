/*
 * Follows a value through a KeychainItem: encoded to JSON on save, kept as bytes under a service
 * and an account, and decoded again on load. Items flagged for memory land in MemoryKeychain,
 * where a test can read or plant the raw bytes behind them. The last case clears that flag and
 * points the session bus at a path without a server.
 */
#include "Services/Settings/KeychainItem.h"

#include "Model/Budget.h"
#include "Services/Account/KeychainAccountStore.h"
#include "Services/Account/NoAccountSecrets.h"
#include "Services/Settings/HotKeyCombo.h"
#include "Services/Settings/MemoryKeychain.h"
#include "Support/TempHome.h"

#include <QDirIterator>
#include <cmath>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

// The true flag keeps the item in process memory, so no Secret Service is needed.
KeychainItem memoryItem(const char* service, const char* account = "default")
{
    return {QString::fromLatin1(service), QString::fromLatin1(account), true};
}

TEST(KeychainItemTest, InMemoryItemKeepsTheJsonFormOfItsValue)
{
    const KeychainItem item = memoryItem("test.token");
    EXPECT_EQ(item.load<QString>(), std::nullopt);
    ASSERT_TRUE(item.save(QStringLiteral("sk-1")));
    EXPECT_EQ(MemoryKeychain::data(item.service, item.account), QByteArray("\"sk-1\""));
    EXPECT_EQ(item.load<QString>(), QStringLiteral("sk-1"));

    // Saving again leaves one item with the second value.
    ASSERT_TRUE(item.save(QStringLiteral("sk-2")));
    EXPECT_EQ(item.load<QString>(), QStringLiteral("sk-2"));

    // Bytes that are not JSON of the requested type read as nothing.
    EXPECT_EQ(item.load<HotKeyCombo>(), std::nullopt);
    // Without its JSON quotes sk-3 does not parse, so the load gives nothing although bytes are
    // there.
    MemoryKeychain::setData(item.service, item.account, "sk-3");
    EXPECT_EQ(item.load<QString>(), std::nullopt);

    item.deleteItem();
    EXPECT_EQ(item.loadData(), std::nullopt);
}

TEST(KeychainItemTest, AValueThatCannotBeEncodedKeepsTheStoredOne)
{
    const KeychainItem item = memoryItem("test.budget");
    const Budget stored {QStringLiteral("web"), 2.5, std::nullopt, true};
    ASSERT_TRUE(item.save(stored));
    // JSON has no form for NaN, so encoding must fail before the stored bytes are touched.
    EXPECT_FALSE(item.save(Budget {QStringLiteral("web"), std::nan(""), std::nullopt, true}));
    EXPECT_EQ(item.load<Budget>(), stored);
}

TEST(KeychainItemTest, ServiceAndAccountSplitsDoNotCollide)
{
    // Both pairs join to abc, so a store keyed on plain concatenation would return "two" for the
    // first item.
    const KeychainItem first = memoryItem("a", "bc");
    const KeychainItem second = memoryItem("ab", "c");
    ASSERT_TRUE(first.save(QStringLiteral("one")));
    ASSERT_TRUE(second.save(QStringLiteral("two")));
    EXPECT_EQ(first.load<QString>(), QStringLiteral("one"));
    EXPECT_EQ(second.load<QString>(), QStringLiteral("two"));
}

TEST(KeychainItemTest, AccountStoresOverItems)
{
    KeychainAccountStore store(memoryItem("test.account"));
    EXPECT_EQ(store.loadToken(), std::nullopt);
    EXPECT_TRUE(store.saveToken(QStringLiteral("tok")));
    EXPECT_EQ(store.loadToken(), QStringLiteral("tok"));
    store.deleteToken();
    EXPECT_EQ(store.loadToken(), std::nullopt);

    NoAccountSecrets none;
    EXPECT_FALSE(none.saveToken(QStringLiteral("tok")));
    EXPECT_EQ(none.loadToken(), std::nullopt);
}

TEST(KeychainItemTest, WithoutASecretServiceASaveFailsAndWritesNothing)
{
    test::TempHome home;
    // The environment belongs to the whole process, so the old address is put back at the end for
    // later tests.
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home.file("no-bus")).toUtf8());

    const KeychainItem item {QStringLiteral("com.tesrok.pomarel.test"), QStringLiteral("default"), false};
    EXPECT_FALSE(item.usesMemory());
    EXPECT_FALSE(item.save(QStringLiteral("secret-token")));
    EXPECT_EQ(item.load<QString>(), std::nullopt);
    item.deleteItem();
    // A failed save must not fall back to memory.
    EXPECT_EQ(MemoryKeychain::data(item.service, item.account), std::nullopt);

    // Hidden and system files are listed too, so a token written to a dot file would show.
    QStringList files;
    QDirIterator it(home.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    EXPECT_TRUE(files.isEmpty()) << files.join(u' ').toStdString();

    qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
}

} // namespace
} // namespace pomarel
