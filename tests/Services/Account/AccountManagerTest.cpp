#include "Services/Account/AccountManager.h"

#include "Support/AccountServer.h"
#include "Support/TempHome.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace pomarel;
using test::AccountServer;

namespace {

using Reply = AccountServer::Reply;
using Phase = AccountManager::SignInState::Phase;
using State = AccountSecretStore::Read::State;

// A token store the test looks into and breaks at will.
struct StoreState {
    std::optional<QString> token;
    bool unavailable = false;
    bool refuseSave = false;
    int saves = 0;
    mutable int reads = 0;
};

class TestStore final : public AccountSecretStore {
public:
    explicit TestStore(std::shared_ptr<StoreState> state)
        : m_state(std::move(state))
    { }
    Read readToken() const override
    {
        ++m_state->reads;
        if (m_state->unavailable)
            return {State::Unavailable, {}};
        if (!m_state->token)
            return {};
        return {State::Found, *m_state->token};
    }
    bool saveToken(const QString& token) override
    {
        ++m_state->saves;
        if (m_state->refuseSave || m_state->unavailable)
            return false;
        m_state->token = token;
        return true;
    }
    void deleteToken() override
    {
        if (!m_state->unavailable)
            m_state->token.reset();
    }

private:
    std::shared_ptr<StoreState> m_state;
};

const QByteArray meBody = R"({"user":{"id":"u1","email":"ada@example.net","name":"Ada"},)"
                          R"("teams":[{"id":"t1","name":"Core","slug":"core","role":"member","status":"active",)"
                          R"("seats":5,"memberId":"m1"}]})";

// One manager against the loopback server, with a clock and timers that the
// test moves by hand.
struct Fixture {
    test::TempHome home;
    AccountServer server;
    QTemporaryDir dir;
    QSettings settings {dir.filePath(QStringLiteral("Pomarel.conf")), QSettings::IniFormat};
    std::shared_ptr<StoreState> store = std::make_shared<StoreState>();
    QDateTime clock = QDateTime(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc());
    std::optional<QString> hostText;
    QList<QUrl> opened;
    struct Timer {
        qint64 seconds;
        std::function<void()> then;
    };
    QList<Timer> timers;
    std::unique_ptr<AccountManager> manager;

    Fixture() { hostText = server.host(); }

    AccountManager& make()
    {
        AccountManager::Environment environment {
            [this] { return clock; },
            [this] { return hostText ? ServerHost::parse(*hostText) : std::nullopt; },
            [this](const QUrl& url) { opened.append(url); },
            [this](QObject*, qint64 seconds, std::function<void()> then) {
                timers.append({seconds, std::move(then)});
            },
        };
        manager = std::make_unique<AccountManager>(&settings, std::make_unique<TestStore>(store), environment);
        return *manager;
    }

    // Waits for the next timer, moves the clock past it and runs it; its
    // length in seconds, or -1 when none came.
    qint64 fire()
    {
        if (!QTest::qWaitFor([this] { return !timers.isEmpty(); }, 10000))
            return -1;
        Timer timer = timers.takeFirst();
        clock = clock.addSecs(timer.seconds);
        timer.then();
        return timer.seconds;
    }

    void signedInCache()
    {
        settings.setValue(QStringLiteral("account.signedIn"), true);
        settings.setValue(QStringLiteral("account.lastValidated"), clock.addSecs(-3600));
        settings.setValue(QStringLiteral("account.userID"), QStringLiteral("u0"));
        settings.setValue(QStringLiteral("account.email"), QStringLiteral("old@example.net"));
        settings.setValue(QStringLiteral("account.name"), QStringLiteral("Old"));
        settings.setValue(QStringLiteral("account.teamsData"), QStringLiteral("[]"));
        store->token = QStringLiteral("tok-old");
    }

    QByteArray deviceCode(int interval, int expiresIn, const QString& page = {}) const
    {
        const QString url = page.isEmpty() ? QStringLiteral("http://%1/device?code=WXYZ").arg(server.host()) : page;
        return QStringLiteral(R"({"device_code":"dev-1","user_code":"WXYZ-1234","verification_uri":"%1",)"
                              R"("verification_uri_complete":"%1","interval":%2,"expires_in":%3})")
            .arg(url, QString::number(interval), QString::number(expiresIn))
            .toUtf8();
    }

    QStringList accountKeys()
    {
        settings.sync();
        QStringList keys = settings.allKeys();
        keys.removeIf([](const QString& key) { return !key.startsWith(u"account."); });
        keys.sort();
        return keys;
    }
};

const QStringList allAccountKeys = {QStringLiteral("account.email"), QStringLiteral("account.lastValidated"),
    QStringLiteral("account.name"), QStringLiteral("account.signedIn"), QStringLiteral("account.teamsData"),
    QStringLiteral("account.userID")};

} // namespace

TEST(AccountManager, SignsInWithADeviceCodeAndKeepsTheTokenOutOfTheSettings)
{
    Fixture f;
    f.server.script("POST", "/v1/auth/device/code", {Reply::json(200, f.deviceCode(1, 600))});
    f.server.script("POST", "/v1/auth/device/token",
        {Reply::json(400, R"({"error":"authorization_pending"})"), Reply::json(400, R"({"error":"authorization_pending"})"),
            Reply::json(400, R"({"error":"slow_down"})"), Reply::json(200, R"({"access_token":"tok-secret-9","token_type":"Bearer"})")});
    f.server.script("GET", "/v1/me", {Reply::json(200, meBody)});
    AccountManager& manager = f.make();

    manager.startSignIn();
    EXPECT_EQ(manager.signInState().phase, Phase::Starting);
    EXPECT_TRUE(manager.isWorking());
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.signInState().phase == Phase::CodeReady; }, 10000));
    EXPECT_FALSE(manager.isWorking());
    EXPECT_EQ(manager.signInState().userCode, QStringLiteral("WXYZ-1234"));
    const QUrl page(QStringLiteral("http://%1/device?code=WXYZ").arg(f.server.host()));
    EXPECT_EQ(f.opened, QList<QUrl> {page});
    manager.openVerificationPage();
    EXPECT_EQ(f.opened.size(), 2);

    // Pending twice at the code's interval, then one slow-down that makes the
    // next poll come 5 s later, then the token.
    QList<qint64> waits;
    for (int poll = 0; poll < 4; ++poll) {
        waits.append(f.fire());
        ASSERT_TRUE(f.server.waitForRequests(2 + poll));
    }
    EXPECT_EQ(waits, (QList<qint64> {1, 1, 1, 6}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.user().has_value(); }, 10000));
    EXPECT_TRUE(manager.isSignedIn());
    EXPECT_EQ(manager.signInState().phase, Phase::Idle);
    EXPECT_EQ(manager.signInError(), std::nullopt);
    EXPECT_EQ(f.store->token, QStringLiteral("tok-secret-9"));
    EXPECT_EQ(manager.user()->email, QStringLiteral("ada@example.net"));
    ASSERT_EQ(manager.teams().size(), 1);
    EXPECT_EQ(manager.currentToken(), QStringLiteral("tok-secret-9"));
    EXPECT_EQ(f.server.requests("GET", "/v1/me").value(0).header("authorization"), "Bearer tok-secret-9");

    EXPECT_EQ(f.accountKeys(), allAccountKeys);
    QFile file(f.settings.fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("tok-secret-9"));

    // The next start restores the account from the settings without a call.
    const qsizetype asked = f.server.requests().size();
    const std::optional<AccountUser> user = manager.user();
    const QList<Team> teams = manager.teams();
    AccountManager& again = f.make();
    EXPECT_TRUE(again.isSignedIn());
    EXPECT_EQ(again.user(), user);
    EXPECT_EQ(again.teams(), teams);
    EXPECT_EQ(f.server.requests().size(), asked);
}

TEST(AccountManager, SignInEndsWithThePlainWordsOfWhatWentWrong)
{
    const QString startFailed = QStringLiteral("Couldn't start sign-in. Check your connection and try again.");
    const struct {
        const char* what;
        int expiresIn;
        QList<Reply> polls;
        QString page; // "" the server's own page
        const char* message;
        int pollsSent;
    } cases[] = {
        {"the server says the code expired", 600, {Reply::json(400, R"({"error":"expired_token"})")}, {}, "The sign-in code expired. Try again.", 1},
        {"the user refused", 600, {Reply::json(400, R"({"error":"access_denied"})")}, {}, "Sign-in was cancelled.", 1},
        {"the code ran out before a poll", 0, {}, {}, "The sign-in code expired. Try again.", 0},
        {"errors keep polling until the code runs out", 3,
            {Reply::json(401, ""), Reply::json(500, ""), Reply::json(400, R"({"error":"what"})"), Reply::json(200, R"({"access_token":"late"})")},
            {}, "The sign-in code expired. Try again.", 2},
        {"a page on another host", 600, {}, QStringLiteral("https://pomarel.example.net/device"), "Couldn't start sign-in. Check your connection and try again.", 0},
        {"a page in clear on a host that is not this computer", 600, {}, QStringLiteral("http://localhost.example.net/device"), "Couldn't start sign-in. Check your connection and try again.", 0},
        {"a page that is no URL", 600, {}, QStringLiteral("javascript:alert(1)"), "Couldn't start sign-in. Check your connection and try again.", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.server.script("POST", "/v1/auth/device/code", {Reply::json(200, f.deviceCode(1, c.expiresIn, c.page))});
        f.server.script("POST", "/v1/auth/device/token", c.polls);
        AccountManager& manager = f.make();
        manager.startSignIn();
        if (QString::fromUtf8(c.message) == startFailed) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return manager.signInError().has_value(); }, 10000));
            EXPECT_TRUE(f.opened.isEmpty());
        } else {
            while (QTest::qWaitFor([&] { return !f.timers.isEmpty() || manager.signInError(); }, 10000)
                && !manager.signInError())
                f.fire();
        }
        EXPECT_EQ(manager.signInError(), QString::fromUtf8(c.message));
        EXPECT_EQ(manager.signInState().phase, Phase::Idle);
        EXPECT_FALSE(manager.isWorking());
        EXPECT_EQ(f.server.requests("POST", "/v1/auth/device/token").size(), c.pollsSent);
        EXPECT_FALSE(manager.isSignedIn());
        EXPECT_EQ(f.store->token, std::nullopt);
    }
}

TEST(AccountManager, ATokenAfterCancelOrARefusedSaveSignsNobodyIn)
{
    {
        Fixture f;
        f.server.script("POST", "/v1/auth/device/code", {Reply::json(200, f.deviceCode(1, 600))});
        AccountManager* manager = &f.make();
        // The user cancels while the poll that brings the token is under way.
        f.server.on("POST", "/v1/auth/device/token", [&](const AccountServer::Request&) {
            manager->cancelSignIn();
            return Reply::json(200, R"({"access_token":"tok-late"})");
        });
        manager->startSignIn();
        ASSERT_TRUE(QTest::qWaitFor([&] { return manager->signInState().phase == Phase::CodeReady; }, 10000));
        f.fire();
        ASSERT_TRUE(f.server.waitForRequests(2));
        EXPECT_FALSE(QTest::qWaitFor([&] { return f.store->saves > 0; }, 1500));
        EXPECT_EQ(manager->signInState().phase, Phase::Idle);
        EXPECT_EQ(manager->signInError(), std::nullopt);
        EXPECT_FALSE(manager->signedIn());
        EXPECT_TRUE(f.timers.isEmpty());
    }
    {
        Fixture f;
        f.store->refuseSave = true;
        f.server.script("POST", "/v1/auth/device/code", {Reply::json(200, f.deviceCode(1, 600))});
        f.server.script("POST", "/v1/auth/device/token", {Reply::json(200, R"({"access_token":"tok-1"})")});
        AccountManager& manager = f.make();
        manager.startSignIn();
        ASSERT_TRUE(QTest::qWaitFor([&] { return manager.signInState().phase == Phase::CodeReady; }, 10000));
        f.fire();
        ASSERT_TRUE(QTest::qWaitFor([&] { return manager.signInError().has_value(); }, 10000));
        EXPECT_EQ(manager.signInError(), QStringLiteral("Couldn't save your sign-in in the keychain."));
        EXPECT_FALSE(manager.signedIn());
        EXPECT_FALSE(manager.hasToken());
        EXPECT_TRUE(f.accountKeys().isEmpty());
    }
}

// Making the account asks the keyring nothing (it is made before the tray
// icon shows): the token is looked up when first needed, once.
TEST(AccountManager, ReadsTheStoredTokenWhenFirstAskedNotWhenMade)
{
    for (const bool stored : {true, false}) {
        Fixture f;
        f.signedInCache();
        if (!stored)
            f.store->token.reset();
        AccountManager& manager = f.make();
        EXPECT_EQ(f.store->reads, 0);
        EXPECT_EQ(manager.isSignedIn(), stored);
        EXPECT_EQ(manager.hasToken(), stored);
        EXPECT_EQ(f.store->reads, 1);
    }
}

TEST(AccountManager, ChecksTheAccountAndForgetsItOnlyWhenTheServerRefusesTheStoredToken)
{
    // 401 for the stored token: the account and its token are gone.
    {
        Fixture f;
        f.signedInCache();
        f.server.script("GET", "/v1/me", {Reply::json(401, "")});
        AccountManager& manager = f.make();
        ASSERT_TRUE(manager.isSignedIn());
        bool done = false;
        manager.refreshAccount([&] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
        EXPECT_FALSE(manager.signedIn());
        EXPECT_EQ(manager.user(), std::nullopt);
        EXPECT_TRUE(manager.teams().isEmpty());
        EXPECT_EQ(f.store->token, std::nullopt);
        EXPECT_TRUE(f.accountKeys().isEmpty());
    }
    // 401 for a token that a new sign-in replaced meanwhile: the new one stays.
    {
        Fixture f;
        f.signedInCache();
        f.server.on("GET", "/v1/me", [&](const AccountServer::Request&) {
            f.store->token = QStringLiteral("tok-new");
            return Reply::json(401, "");
        });
        AccountManager& manager = f.make();
        bool done = false;
        manager.refreshAccount([&] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
        EXPECT_TRUE(manager.isSignedIn());
        EXPECT_EQ(f.store->token, QStringLiteral("tok-new"));
    }
    // No connection or a 5xx: the cached account stays as it was.
    for (int status : {500, 0}) {
        Fixture f;
        f.signedInCache();
        f.server.script("GET", "/v1/me", {Reply::json(503, "")});
        if (status == 0)
            f.server.close();
        const QVariant validated = f.settings.value(QStringLiteral("account.lastValidated"));
        AccountManager& manager = f.make();
        bool done = false;
        manager.refreshAccount([&] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
        EXPECT_TRUE(manager.isSignedIn());
        EXPECT_FALSE(manager.isWorking());
        EXPECT_EQ(manager.user()->email, QStringLiteral("old@example.net"));
        EXPECT_EQ(f.settings.value(QStringLiteral("account.lastValidated")), validated);
    }
    // A secret store that cannot be read is not "no token": nothing is asked
    // and nothing forgotten, and the next check finds the token again.
    {
        Fixture f;
        f.signedInCache();
        f.store->unavailable = true;
        f.server.script("GET", "/v1/me", {Reply::json(200, meBody)});
        AccountManager& manager = f.make();
        EXPECT_TRUE(manager.isSignedIn());
        bool done = false;
        manager.refreshAccount([&] { done = true; });
        EXPECT_TRUE(done);
        EXPECT_EQ(manager.currentToken(), std::nullopt);
        EXPECT_TRUE(manager.isSignedIn());
        EXPECT_EQ(f.accountKeys(), allAccountKeys);
        EXPECT_TRUE(f.server.requests().isEmpty());
        f.store->unavailable = false;
        done = false;
        manager.refreshAccount([&] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
        EXPECT_EQ(manager.user()->email, QStringLiteral("ada@example.net"));
    }
    // An answer to a check made before the account was forgotten changes
    // nothing.
    {
        Fixture f;
        f.signedInCache();
        f.server.script("GET", "/v1/me", {Reply {200, meBody, {}, 300, false}});
        AccountManager& manager = f.make();
        bool done = false;
        manager.refreshAccount([&] { done = true; });
        ASSERT_TRUE(f.server.waitForRequests(1));
        manager.forgetToken();
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
        EXPECT_FALSE(manager.signedIn());
        EXPECT_EQ(manager.user(), std::nullopt);
        EXPECT_TRUE(f.accountKeys().isEmpty());
    }
}

TEST(AccountManager, SignOutTellsTheServerAndForgetsWhateverItAnswers)
{
    for (const char* how : {"answers 500", "is down", "is not configured"}) {
        SCOPED_TRACE(how);
        Fixture f;
        f.signedInCache();
        f.server.script("POST", "/v1/auth/sign-out", {Reply::json(500, "")});
        if (QByteArray(how) == "is down")
            f.server.close();
        if (QByteArray(how) == "is not configured")
            f.hostText = QStringLiteral("https://no.example.net/");
        AccountManager& manager = f.make();
        manager.signOut();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.signedIn() && !manager.isWorking(); }, 10000));
        EXPECT_EQ(f.store->token, std::nullopt);
        EXPECT_TRUE(f.accountKeys().isEmpty());
        if (QByteArray(how) == "answers 500") {
            ASSERT_EQ(f.server.requests().size(), 1);
            EXPECT_EQ(f.server.requests()[0].header("authorization"), "Bearer tok-old");
        }
    }
}

TEST(AccountManager, WithoutAServerOnlyTheMessageChanges)
{
    Fixture f;
    f.signedInCache();
    f.hostText = QStringLiteral("example.net/path");
    AccountManager& manager = f.make();
    manager.startSignIn();
    EXPECT_EQ(manager.signInError(), QStringLiteral("Pomarel's server isn't configured in this build."));
    EXPECT_EQ(manager.signInState().phase, Phase::Idle);
    EXPECT_FALSE(manager.isWorking());
    // A signed-in account with a token is forgotten by a check that has no
    // server to ask.
    manager.refreshAccount();
    EXPECT_FALSE(manager.signedIn());
    EXPECT_TRUE(f.server.requests().isEmpty());
}

TEST(AccountManager, ChecksAtStartAndThenOnceTheLastCheckIsADayOld)
{
    const struct {
        qint64 lastValidatedAgo;
        int checksAtStart;
    } cases[] = {{2 * 86400, 2}, {3600, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastValidatedAgo);
        Fixture f;
        f.signedInCache();
        f.settings.setValue(QStringLiteral("account.lastValidated"), f.clock.addSecs(-c.lastValidatedAgo));
        f.server.script("GET", "/v1/me", {Reply::json(200, meBody)});
        AccountManager& manager = f.make();
        manager.start();
        manager.start();
        ASSERT_TRUE(f.server.waitForRequests(c.checksAtStart));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f.timers.isEmpty() && !manager.isWorking(); }, 10000));
        EXPECT_EQ(f.server.requests().size(), c.checksAtStart);
        EXPECT_EQ(f.timers.size(), 1);
        // The hourly pass asks again only when the last success is a day old.
        for (int hour = 1; hour < 24; ++hour)
            EXPECT_EQ(f.fire(), AccountManager::validationPeriodSec);
        EXPECT_EQ(f.server.requests().size(), c.checksAtStart);
        f.fire();
        ASSERT_TRUE(f.server.waitForRequests(c.checksAtStart + 1));
    }
}

TEST(AccountManager, GoingAwayWithACheckUnderwayCallsNothingBack)
{
    // The check's request is dropped with the manager; its end must not run
    // anything of a manager half gone.
    Fixture f;
    f.signedInCache();
    f.server.script("GET", "/v1/me", {Reply {200, meBody, {}, 0, true}});
    int ended = 0;
    f.make().refreshAccount([&ended] { ++ended; });
    ASSERT_TRUE(f.server.waitForRequests(1));
    f.manager.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(ended, 0);
}
