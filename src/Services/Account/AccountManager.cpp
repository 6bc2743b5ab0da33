#include "Services/Account/AccountManager.h"

#include "Platform/BootTimer.h"
#include "Platform/Clock.h"

#include <QDesktopServices>
#include <QSettings>
#include <algorithm>

namespace pomarel {

namespace {

// Bounds on what a device-code answer may ask for, so that a hostile or broken
// value neither overflows a timer nor keeps a code alive for ever.
constexpr qint64 maxPollIntervalSec = 3600;
constexpr qint64 maxCodeLifetimeSec = 7 * 86400;

QString latin1(const char* key)
{
    return QString::fromLatin1(key);
}

// The page that confirms the code is opened only on the server's own host,
// over https (or plain http when the server itself is on this computer).
std::optional<QUrl> verificationPage(const QString& text, const ServerHost& host)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || !url.userInfo().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme();
    const bool secure = scheme == u"https";
    const bool localPlain = scheme == u"http" && host.isLoopback();
    if (!secure && !localPlain)
        return std::nullopt;
    if (url.host().compare(host.host(), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return url;
}

} // namespace

AccountManager::Environment AccountManager::Environment::live()
{
    return Environment {
        &Clock::systemNow,
        ServerHostSetting::provider(),
        [](const QUrl& url) { QDesktopServices::openUrl(url); },
        [](QObject* owner, qint64 seconds, std::function<void()> then) {
            BootTimer::singleShot(std::chrono::seconds(seconds), owner, std::move(then));
        },
    };
}

AccountManager::AccountManager(
    QSettings* defaults, std::unique_ptr<AccountSecretStore> secrets, Environment environment, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_secrets(std::move(secrets))
    , m_environment(std::move(environment))
    , m_transport(new AccountTransport(this))
    , m_client(*m_transport)
{
    loadCached();
}

AccountManager::~AccountManager() = default;

void AccountManager::loadCached()
{
    if (!m_defaults->value(latin1(signedInKey)).toBool())
        return;
    m_signedIn = true;
    const QVariant id = m_defaults->value(latin1(userIDKey));
    const QVariant email = m_defaults->value(latin1(emailKey));
    const QVariant name = m_defaults->value(latin1(nameKey));
    if (id.typeId() == QMetaType::QString && email.typeId() == QMetaType::QString
        && name.typeId() == QMetaType::QString)
        m_user = AccountUser {id.toString(), email.toString(), name.toString()};
    const QVariant teams = m_defaults->value(latin1(teamsDataKey));
    if (const std::optional<JSONValue> json = JSONValue::parse(teams.toString().toUtf8()))
        m_teams = Team::listFromJson(*json).value_or(QList<Team>());
}

void AccountManager::cache(const AccountClient::Me& me)
{
    setUser(me.user);
    setTeams(me.teams);
    setSignedIn(true);
    m_defaults->setValue(latin1(signedInKey), true);
    m_defaults->setValue(latin1(lastValidatedKey), m_environment.now());
    m_defaults->setValue(latin1(userIDKey), me.user.id);
    m_defaults->setValue(latin1(emailKey), me.user.email);
    m_defaults->setValue(latin1(nameKey), me.user.name);
    if (const std::optional<QByteArray> teams = Team::listToJson(me.teams).encoded())
        m_defaults->setValue(latin1(teamsDataKey), QString::fromUtf8(*teams));
    else
        m_defaults->remove(latin1(teamsDataKey));
}

void AccountManager::start()
{
    if (m_started)
        return;
    m_started = true;
    if (isSignedIn())
        refreshAccount();
    loopPass();
}

void AccountManager::loopPass()
{
    const auto next = [this] { m_environment.after(this, validationPeriodSec, [this] { loopPass(); }); };
    if (!isSignedIn())
        return next();
    const QVariant stored = m_defaults->value(latin1(lastValidatedKey));
    const QDateTime last = stored.toDateTime();
    const bool due = !last.isValid() || secondsBetween(last, m_environment.now()) >= double(validationAgeSec);
    if (!due)
        return next();
    refreshAccount(next);
}

void AccountManager::startSignIn()
{
    const std::optional<ServerHost> host = m_environment.host();
    if (!host) {
        setSignInError(tr("Pomarel's server isn't configured in this build."));
        return;
    }
    const quint64 run = ++m_signInRun;
    setSignInError(std::nullopt);
    setWorking(true);
    setSignInState({SignInState::Phase::Starting, {}, {}, {}});
    m_client.requestDeviceCode(host, this, [this, run, host = *host](AccountClient::Outcome<AccountClient::DeviceCode> outcome) {
        setWorking(false);
        if (run != m_signInRun)
            return;
        const auto* code = std::get_if<AccountClient::DeviceCode>(&outcome);
        const std::optional<QUrl> page = code ? verificationPage(code->verificationUriComplete, host) : std::nullopt;
        if (!page)
            return failSignIn(tr("Couldn't start sign-in. Check your connection and try again."));
        const QDateTime expiresAt
            = m_environment.now().addSecs(std::clamp<qint64>(code->expiresIn, 0, maxCodeLifetimeSec));
        setSignInState({SignInState::Phase::CodeReady, code->userCode, *page, expiresAt});
        m_environment.openUrl(*page);
        const qint64 interval = std::clamp<qint64>(code->interval, 1, maxPollIntervalSec);
        schedulePoll(run, host, code->deviceCode, interval, expiresAt);
    });
}

void AccountManager::schedulePoll(
    quint64 run, const ServerHost& host, const QString& deviceCode, qint64 interval, const QDateTime& expiresAt)
{
    m_environment.after(this, interval, [this, run, host, deviceCode, interval, expiresAt] {
        if (run == m_signInRun)
            poll(run, host, deviceCode, interval, expiresAt);
    });
}

void AccountManager::poll(
    quint64 run, const ServerHost& host, const QString& deviceCode, qint64 interval, const QDateTime& expiresAt)
{
    if (m_environment.now() >= expiresAt)
        return failSignIn(tr("The sign-in code expired. Try again."));
    m_client.pollDeviceToken(host, deviceCode, this,
        [this, run, host, deviceCode, interval, expiresAt](AccountClient::Outcome<AccountClient::Poll> outcome) {
            // A sign-in cancelled or started again meanwhile: this answer,
            // a token included, belongs to nobody.
            if (run != m_signInRun)
                return;
            const auto* result = std::get_if<AccountClient::Poll>(&outcome);
            if (!result)
                return schedulePoll(run, host, deviceCode, interval, expiresAt);
            switch (result->kind) {
            case AccountClient::Poll::Kind::Pending:
                return schedulePoll(run, host, deviceCode, interval, expiresAt);
            case AccountClient::Poll::Kind::SlowDown:
                return schedulePoll(
                    run, host, deviceCode, std::min(interval + slowDownStepSec, maxPollIntervalSec), expiresAt);
            case AccountClient::Poll::Kind::Expired:
                return failSignIn(tr("The sign-in code expired. Try again."));
            case AccountClient::Poll::Kind::Denied:
                return failSignIn(tr("Sign-in was cancelled."));
            case AccountClient::Poll::Kind::Token:
                return completeSignIn(result->accessToken);
            }
        });
}

void AccountManager::failSignIn(const QString& message)
{
    ++m_signInRun;
    setSignInState({});
    setSignInError(message);
}

void AccountManager::completeSignIn(const QString& token)
{
    ++m_signInRun;
    if (!m_secrets->saveToken(token)) {
        setSignInState({});
        setSignInError(tr("Couldn't save your sign-in in the keychain."));
        return;
    }
    ++m_generation;
    setHasToken(true);
    m_defaults->setValue(latin1(signedInKey), true);
    setSignedIn(true);
    setSignInState({});
    refreshAccount();
}

void AccountManager::cancelSignIn()
{
    ++m_signInRun;
    setSignInState({});
}

void AccountManager::openVerificationPage()
{
    if (m_signInState.phase == SignInState::Phase::CodeReady)
        m_environment.openUrl(m_signInState.verificationURI);
}

void AccountManager::refreshAccount(std::function<void()> done)
{
    const auto finish = [done] {
        if (done)
            done();
    };
    const std::optional<ServerHost> host = m_environment.host();
    const AccountSecretStore::Read read = m_secrets->readToken();
    // A store that cannot be read says nothing about the token: the account
    // stays as it is until the next check.
    if (read.state == AccountSecretStore::Read::State::Unavailable)
        return finish();
    if (!host || read.state == AccountSecretStore::Read::State::Missing) {
        if (isSignedIn())
            forgetToken();
        return finish();
    }
    setHasToken(true);
    setWorking(true);
    const quint64 generation = m_generation;
    const QString token = read.token;
    m_client.me(host, token, this, [this, generation, token, finish](AccountClient::Outcome<AccountClient::Me> outcome) {
        setWorking(false);
        if (generation == m_generation) {
            if (const auto* me = std::get_if<AccountClient::Me>(&outcome))
                cache(*me);
            else if (std::get<AccountError>(outcome).kind == AccountError::Kind::Unauthorized)
                forgetRejectedToken(token);
        }
        finish();
    });
}

void AccountManager::signOut()
{
    const std::optional<ServerHost> host = m_environment.host();
    const AccountSecretStore::Read read = m_secrets->readToken();
    if (!host || read.state != AccountSecretStore::Read::State::Found)
        return forgetToken();
    setWorking(true);
    const quint64 generation = ++m_generation;
    m_client.signOut(host, read.token, this, [this, generation](std::optional<AccountError>) {
        // A sign-in completed meanwhile holds a token of its own.
        if (generation == m_generation)
            forgetToken();
        setWorking(false);
    });
}

void AccountManager::forgetToken()
{
    ++m_generation;
    m_secrets->deleteToken();
    setHasToken(false);
    for (const char* key : {signedInKey, lastValidatedKey, userIDKey, emailKey, nameKey, teamsDataKey})
        m_defaults->remove(latin1(key));
    setSignedIn(false);
    setUser(std::nullopt);
    setTeams({});
}

void AccountManager::forgetRejectedToken(const QString& rejected)
{
    const AccountSecretStore::Read read = m_secrets->readToken();
    if (read.state == AccountSecretStore::Read::State::Found && read.token == rejected)
        forgetToken();
}

std::optional<QString> AccountManager::currentToken()
{
    if (!isSignedIn())
        return std::nullopt;
    const AccountSecretStore::Read read = m_secrets->readToken();
    switch (read.state) {
    case AccountSecretStore::Read::State::Found:
        return read.token;
    case AccountSecretStore::Read::State::Missing:
        setHasToken(false);
        return std::nullopt;
    case AccountSecretStore::Read::State::Unavailable:
        return std::nullopt;
    }
    return std::nullopt;
}

void AccountManager::setSignInState(SignInState state)
{
    if (m_signInState == state)
        return;
    m_signInState = std::move(state);
    Q_EMIT signInStateChanged();
}

void AccountManager::setSignInError(std::optional<QString> error)
{
    if (m_signInError == error)
        return;
    m_signInError = std::move(error);
    Q_EMIT signInErrorChanged();
}

void AccountManager::setWorking(bool working)
{
    if (m_isWorking == working)
        return;
    m_isWorking = working;
    Q_EMIT isWorkingChanged(working);
}

void AccountManager::setUser(std::optional<AccountUser> user)
{
    if (m_user == user)
        return;
    m_user = std::move(user);
    Q_EMIT userChanged();
}

void AccountManager::setSignedIn(bool signedIn)
{
    if (m_signedIn == signedIn)
        return;
    m_signedIn = signedIn;
    Q_EMIT signedInChanged(signedIn);
}

bool AccountManager::hasToken() const
{
    // A store that cannot be read now may well hold the token: the account
    // is kept until the store says otherwise.
    if (!m_hasToken)
        m_hasToken = m_secrets->readToken().state != AccountSecretStore::Read::State::Missing;
    return *m_hasToken;
}

void AccountManager::setHasToken(bool hasToken)
{
    if (m_hasToken == hasToken)
        return;
    m_hasToken = hasToken;
    Q_EMIT hasTokenChanged(hasToken);
}

void AccountManager::setTeams(QList<Team> teams)
{
    if (m_teams == teams)
        return;
    m_teams = std::move(teams);
    Q_EMIT teamsChanged();
}

} // namespace pomarel
