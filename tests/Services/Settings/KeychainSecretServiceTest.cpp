// KeychainItem against a real Secret Service: a private gnome-keyring on a
// private session bus (see Support/KeyringSession.h).
#include "Model/Budget.h"
#include "Services/Account/KeychainAccountStore.h"
#include "Services/Settings/HotKeyCombo.h"
#include "Services/Settings/KeychainItem.h"
#include "Support/KeyringSession.h"
#include "Support/TempHome.h"

#include <QProcess>
#include <cmath>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

TEST(KeychainSecretServiceTest, StoresReadsReplacesAndDeletesAToken)
{
    RUN_IN_KEYRING_SESSION();
    const QStringList query = {QStringLiteral("service"), QStringLiteral("com.tesrok.pomarel.account"),
        QStringLiteral("account"), QStringLiteral("default")};
    KeychainAccountStore store;
    ASSERT_FALSE(KeychainAccountStore::defaultItem().usesMemory());
    EXPECT_EQ(store.loadToken(), std::nullopt);

    // An item with the same two attributes that another program stored is
    // the same item.
    QProcess tool;
    tool.start(QStringLiteral("/usr/bin/secret-tool"),
        QStringList {QStringLiteral("store"), QStringLiteral("--label=old")} + query);
    tool.write("\"stale\"");
    tool.closeWriteChannel();
    ASSERT_TRUE(tool.waitForFinished(30000));
    ASSERT_EQ(tool.exitCode(), 0);
    EXPECT_EQ(store.loadToken(), QStringLiteral("stale"));

    ASSERT_TRUE(store.saveToken(QStringLiteral("tok-1")));
    EXPECT_EQ(store.loadToken(), QStringLiteral("tok-1"));
    const test::SecretToolResult lookup = test::secretTool(QStringList {QStringLiteral("lookup")} + query);
    EXPECT_EQ(lookup.exitCode, 0);
    EXPECT_EQ(lookup.output, QByteArray("\"tok-1\""));

    // A second save replaces the item: still one item, with the new value.
    ASSERT_TRUE(store.saveToken(QStringLiteral("tok-2")));
    EXPECT_EQ(store.loadToken(), QStringLiteral("tok-2"));
    const test::SecretToolResult search = test::secretTool(QStringList {QStringLiteral("search"), QStringLiteral("--all")} + query);
    EXPECT_EQ(search.exitCode, 0);
    EXPECT_EQ(search.output.count("secret = "), 1) << search.output.constData();

    store.deleteToken();
    EXPECT_EQ(store.loadToken(), std::nullopt);
    EXPECT_NE(test::secretTool(QStringList {QStringLiteral("lookup")} + query).exitCode, 0);
}

TEST(KeychainSecretServiceTest, AFailedSaveKeepsTheStoredValue)
{
    RUN_IN_KEYRING_SESSION();
    const KeychainItem item {QStringLiteral("com.tesrok.pomarel.test"), QStringLiteral("default")};
    const Budget stored {QStringLiteral("web"), 2.5, 1000, true};
    ASSERT_TRUE(item.save(stored));
    EXPECT_FALSE(item.save(Budget {QStringLiteral("web"), std::nan(""), std::nullopt, false}));
    EXPECT_EQ(item.load<Budget>(), stored);
    // A value of another form reads as nothing rather than as a wrong value.
    EXPECT_EQ(item.load<HotKeyCombo>(), std::nullopt);
    item.deleteItem();
}

} // namespace
} // namespace pomarel
