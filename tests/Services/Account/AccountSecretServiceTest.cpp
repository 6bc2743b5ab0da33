// The account's token in a real Secret Service (a private gnome-keyring on a
// private session bus, see Support/KeyringSession.h), and with none at all.
#include "Platform/SecretService.h"
#include "Services/Account/AccountManager.h"
#include "Services/Account/KeychainAccountStore.h"
#include "Support/AccountServer.h"
#include "Support/KeyringSession.h"
#include "Support/TempHome.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

using namespace pomarel;
using test::AccountServer;

namespace {

using Reply = AccountServer::Reply;

// Attribute and value pairs in the order secret-tool takes them after its verb. The first lookup
// in the test below must succeed with them, which gives the later failing lookup its meaning.
const QStringList tokenItem = {QStringLiteral("service"), QStringLiteral("com.tesrok.pomarel.account"),
    QStringLiteral("account"), QStringLiteral("default")};

const QByteArray meBody = R"({"user":{"id":"u1","email":"ada@example.net","name":"Ada"},"teams":[]})";

// A manager on the real token store, talking to `server`, polling at once.
std::unique_ptr<AccountManager> realManager(QSettings& settings, const AccountServer& server)
{
    // Copied so that the lambda owns the text and doesn't refer back to the server.
    const QString host = server.host();
    AccountManager::Environment environment {
        [] { return QDateTime::currentDateTimeUtc(); },
        [host] { return ServerHost::parse(host); },
        [](const QUrl&) { },
        [](QObject* owner, qint64, std::function<void()> then) {
            // The requested delay is ignored, so the polling interval costs no time. Queuing
            // matters: `then` runs from the event loop and not inside the caller's stack, and Qt
            // drops the call if the owner is destroyed first.
            QMetaObject::invokeMethod(owner, std::move(then), Qt::QueuedConnection);
        },
    };
    return std::make_unique<AccountManager>(&settings, std::make_unique<KeychainAccountStore>(), environment);
}

// Pastes the token into the JSON reply as it is, so the caller must pass it already escaped for a
// JSON string.
void scriptSignIn(AccountServer& server, const QByteArray& token)
{
    // The two raw literals join before arg() runs, so one call fills both %1 places with the
    // server's host.
    server.script("POST", "/v1/auth/device/code",
        {Reply::json(200, QStringLiteral(R"({"device_code":"d","user_code":"U","verification_uri":"http://%1/d",)"
                                         R"("verification_uri_complete":"http://%1/d?c=U","interval":1,"expires_in":600})")
                              .arg(server.host())
                              .toUtf8())});
    server.script("POST", "/v1/auth/device/token", {Reply::json(200, R"({"access_token":")" + token + R"("})")});
}

// Tells the child process from the parent. Without it the child would take the parent's branch and
// start yet another child.
constexpr char noBusMarker[] = "POMAREL_TEST_NO_SECRET_SERVICE";

// Runs the current test again in a child whose session bus does not exist,
// so no Secret Service can be reached (nor started on demand).
bool runWithoutSecretService(QString* output)
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(noBusMarker), QStringLiteral("1"));
    // Names a socket that isn't there. Merely removing the variable would let a D-Bus library fall
    // back to its default address and find the real bus.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
        QStringLiteral("unix:path=%1/no-bus").arg(qEnvironmentVariable("XDG_RUNTIME_DIR")));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()))});
    const bool finished = process.waitForFinished(60000);
    *output = QString::fromUtf8(process.readAll());
    // A timeout, a crash and a failed expectation in the child all count as failure.
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

TEST(AccountSecretService, TheTokenLivesInTheSecretServiceAndGoesWithA401)
{
    RUN_IN_KEYRING_SESSION();
    // Secrets cross the bus encrypted.
    const std::optional<QString> algorithm = SecretService::sessionAlgorithm();
    ASSERT_TRUE(algorithm);
    EXPECT_NE(*algorithm, QStringLiteral("plain"));

    AccountServer server;
    // After C++ unescaping the bytes are tok-\"quoted\"/x, which JSON decodes to tok-"quoted"/x.
    scriptSignIn(server, "tok-\\\"quoted\\\"/x");
    // The 200 answers the sign-in, the 401 the refresh further down.
    server.script("GET", "/v1/me", {Reply::json(200, meBody), Reply::json(401, "")});
    QSettings settings(QDir::home().filePath(QStringLiteral("Pomarel.conf")), QSettings::IniFormat);
    const std::unique_ptr<AccountManager> manager = realManager(settings, server);
    manager->startSignIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->user().has_value(); }, 15000));
    EXPECT_EQ(manager->currentToken(), QStringLiteral("tok-\"quoted\"/x"));
    // Stored as one JSON string.
    const test::SecretToolResult lookup = test::secretTool(QStringList {QStringLiteral("lookup")} + tokenItem);
    EXPECT_EQ(lookup.exitCode, 0);
    // The outer quotes belong to the stored value: what is kept is the JSON text, with inner
    // quotes escaped and the slash left alone.
    EXPECT_EQ(lookup.output, QByteArray(R"("tok-\"quoted\"/x")"));

    bool done = false;
    manager->refreshAccount([&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 15000));
    EXPECT_FALSE(manager->signedIn());
    EXPECT_NE(test::secretTool(QStringList {QStringLiteral("lookup")} + tokenItem).exitCode, 0);
    settings.sync();
    EXPECT_TRUE(settings.allKeys().filter(QStringLiteral("account.")).isEmpty());
}

TEST(AccountSecretService, WithoutASecretServiceASignInFailsAndNothingIsWritten)
{
    // The parent runs this branch: it starts the child and then searches the home folder the child
    // used. The code after the branch runs in the child.
    if (!qEnvironmentVariableIsSet(noBusMarker)) {
        test::TempHome home;
        QString output;
        EXPECT_TRUE(runWithoutSecretService(&output)) << output.toStdString();
        // The token is nowhere in the home folder.
        QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        // QDir::Hidden makes the walk enter dot folders, where programs usually keep their data.
        while (files.hasNext()) {
            QFile file(files.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_FALSE(file.readAll().contains("tok-nowhere")) << file.fileName().toStdString();
        }
        return;
    }
    // Shows first that the child really has no service, and that this is reported as a state of
    // its own.
    EXPECT_EQ(KeychainAccountStore().readToken().state, AccountSecretStore::Read::State::Unavailable);
    AccountServer server;
    // The server does hand out a token, so the sign-in gets as far as saving it and fails there.
    scriptSignIn(server, "tok-nowhere");
    QSettings settings(QDir::home().filePath(QStringLiteral("Pomarel.conf")), QSettings::IniFormat);
    const std::unique_ptr<AccountManager> manager = realManager(settings, server);
    manager->startSignIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->signInError().has_value(); }, 15000));
    EXPECT_EQ(manager->signInError(), QStringLiteral("Couldn't save your sign-in in the keychain."));
    EXPECT_FALSE(manager->signedIn());
    settings.sync();
    EXPECT_TRUE(settings.allKeys().isEmpty());
}
