/*
 * Puts the settings page over the bridge of PhoneBridgeFixture and an account manager whose
 * outside world is replaced by lambdas and a token in memory. The constructor prepares the
 * account, open() builds the bridge if needed and then the page, and signIn() runs the sign-in
 * against the local server. The bridge takes its token from `phone.accountToken`, so signing in or
 * out here does not change what it sends.
 */
#include "Support/PhonePageFixture.h"

#include "Services/Account/AccountSecretStore.h"

#include <QDateTime>
#include <QTimer>
#include <QUuid>

namespace pomarel::test {

namespace {

class MemoryToken final : public AccountSecretStore {
public:
    // The token is shared with the fixture, which can fill it before the manager exists.
    explicit MemoryToken(std::shared_ptr<std::optional<QString>> token)
        : m_token(std::move(token))
    { }
    Read readToken() const override
    {
        if (!*m_token)
            return {};
        return {Read::State::Found, **m_token};
    }
    bool saveToken(const QString& token) override
    {
        *m_token = token;
        return true;
    }
    void deleteToken() override { m_token->reset(); }

private:
    std::shared_ptr<std::optional<QString>> m_token;
};

} // namespace

PhonePageFixture::PhonePageFixture(bool signedIn)
    : m_defaults(m_dir.filePath(QStringLiteral("account.conf")), QSettings::IniFormat)
    , m_token(std::make_shared<std::optional<QString>>())
{
    if (signedIn) {
        // The flag and the token are both in place before the manager is built over them.
        m_defaults.setValue(QLatin1String(AccountManager::signedInKey), true);
        *m_token = QStringLiteral("acct-token");
    }
    // Opening a URL does nothing, and the last entry drops the requested delay, so a scheduled
    // wait ends on the next turn of the event loop.
    AccountManager::Environment environment {
        [] { return QDateTime::currentDateTimeUtc(); },
        [this] { return ServerHost::parse(server.host()); },
        [](const QUrl&) {},
        [](QObject* owner, qint64, std::function<void()> then) { QTimer::singleShot(0, owner, std::move(then)); },
    };
    account = std::make_unique<AccountManager>(&m_defaults, std::make_unique<MemoryToken>(m_token), environment);
}

PhonePageFixture::~PhonePageFixture()
{
    // `m_defaults` and `m_token` are declared after the page and would otherwise be destroyed
    // while it still exists.
    page.reset();
}

MobileSettingsPage& PhonePageFixture::open(bool connect)
{
    // A bridge already built is kept, so `connect` counts only on the first call; the page is made
    // anew each time.
    if (!phone.bridge) {
        if (connect)
            phone.connected();
        else
            phone.build();
    }
    page = std::make_unique<MobileSettingsPage>(*phone.bridge, phone.ports.settings, *account);
    page->resize(520, 900);
    page->show();
    return *page;
}

bool PhonePageFixture::signIn()
{
    // The replies must be in place before the sign-in starts asking for them.
    server.serveSignIn("acct-token", R"({"user":{"id":"u1","email":"ada@example.net","name":"Ada"},"teams":[]})");
    account->startSignIn();
    return LoopbackRelay::waitFor([this] { return account->isSignedIn(); });
}

void PhonePageFixture::logReply(const QString& label, const QString& text, std::optional<QString> error)
{
    phone.bridge->log({QUuid::createUuid(), QDateTime::currentDateTimeUtc(), label, text, std::move(error)});
}

} // namespace pomarel::test
