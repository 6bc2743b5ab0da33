#pragma once

#include "Model/AccountUser.h"
#include "Model/Team.h"
#include "Services/Account/AccountClient.h"
#include "Services/Account/AccountSecretStore.h"
#include "Services/Settings/ServerHostSetting.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace pomarel {

// The user's account on the Pomarel server: device-code sign-in up to the
// stored token, the token in the secret store (never in the settings), the
// user and their teams cached in the settings for the next start, checks of
// the account at start, on wake and daily, and sign-out. Lives on the main
// thread; every answer is acted on there, and an answer that arrives after a
// sign-in, sign-out or forgetting of the account it belonged to is dropped.
class AccountManager : public QObject {
    Q_OBJECT

public:
    struct SignInState {
        enum class Phase { Idle, Starting, CodeReady };
        Phase phase = Phase::Idle;
        // While the code is shown:
        QString userCode;
        QUrl verificationURI;
        QDateTime expiresAt;
        bool operator==(const SignInState&) const = default;
    };

    struct Environment {
        std::function<QDateTime()> now;
        ServerHostSetting::Provider host;
        // Opens a page in the user's browser.
        std::function<void(const QUrl&)> openUrl;
        // Runs `then` on the main thread once `seconds` have passed on a clock
        // that counts suspended time, unless `owner` is gone by then.
        std::function<void(QObject* owner, qint64 seconds, std::function<void()> then)> after;

        static Environment live();
    };

    // Keys of the cached account in the settings.
    static constexpr char signedInKey[] = "account.signedIn";
    static constexpr char lastValidatedKey[] = "account.lastValidated";
    static constexpr char userIDKey[] = "account.userID";
    static constexpr char emailKey[] = "account.email";
    static constexpr char nameKey[] = "account.name";
    static constexpr char teamsDataKey[] = "account.teamsData";

    // A slower poll after each "slow_down", in seconds.
    static constexpr qint64 slowDownStepSec = 5;
    static constexpr qint64 validationPeriodSec = 3600;
    static constexpr qint64 validationAgeSec = 86400;

    AccountManager(QSettings* defaults, std::unique_ptr<AccountSecretStore> secrets, Environment environment,
        QObject* parent = nullptr);
    ~AccountManager() override;

    const SignInState& signInState() const { return m_signInState; }
    const std::optional<QString>& signInError() const { return m_signInError; }
    bool isWorking() const { return m_isWorking; }
    const std::optional<AccountUser>& user() const { return m_user; }
    bool signedIn() const { return m_signedIn; }
    bool hasToken() const;
    bool isSignedIn() const { return m_signedIn && hasToken(); }
    const QList<Team>& teams() const { return m_teams; }

    AccountTransport& transport() { return *m_transport; }

    // Starts the daily check of the account (and one check now when signed
    // in); a second call does nothing.
    void start();
    bool isStarted() const { return m_started; }

    // Asks for a device code, shows it and opens the browser at the page that
    // confirms it, then polls for the token on its own.
    void startSignIn();
    // Stops the sign-in under way: no further poll, and a token that still
    // arrives is not kept.
    void cancelSignIn();
    // Opens the page of the shown code again.
    void openVerificationPage();
    // Tells the server, then forgets the account here whatever it answered.
    void signOut();
    // Checks the token with the server and reloads the user and the teams;
    // `done` runs when the check is over.
    void refreshAccount(std::function<void()> done = {});
    // Deletes the token and the cached account without asking the server.
    void forgetToken();
    // The same, but only while the stored token is still `rejected` (a
    // server refused it); a newer token is kept.
    void forgetRejectedToken(const QString& rejected);

    // The token for a call to the server, when signed in and the store gives
    // it.
    std::optional<QString> currentToken();

Q_SIGNALS:
    void signInStateChanged();
    void signInErrorChanged();
    void isWorkingChanged(bool working);
    void userChanged();
    void signedInChanged(bool signedIn);
    void hasTokenChanged(bool hasToken);
    void teamsChanged();

private:
    void loadCached();
    void cache(const AccountClient::Me& me);
    void completeSignIn(const QString& token);
    void schedulePoll(quint64 run, const ServerHost& host, const QString& deviceCode, qint64 interval,
        const QDateTime& expiresAt);
    void poll(quint64 run, const ServerHost& host, const QString& deviceCode, qint64 interval,
        const QDateTime& expiresAt);
    void failSignIn(const QString& message);
    void loopPass();

    void setSignInState(SignInState state);
    void setSignInError(std::optional<QString> error);
    void setWorking(bool working);
    void setUser(std::optional<AccountUser> user);
    void setSignedIn(bool signedIn);
    void setHasToken(bool hasToken);
    void setTeams(QList<Team> teams);

    QSettings* m_defaults;
    std::unique_ptr<AccountSecretStore> m_secrets;
    Environment m_environment;
    AccountTransport* m_transport;
    AccountClient m_client;

    SignInState m_signInState;
    std::optional<QString> m_signInError;
    bool m_isWorking = false;
    std::optional<AccountUser> m_user;
    bool m_signedIn = false;
    // Whether the secret store holds the token, read when first asked: not
    // when the account is made, before the tray icon shows, since each read
    // is a call to the desktop's keyring.
    mutable std::optional<bool> m_hasToken;
    QList<Team> m_teams;

    bool m_started = false;
    // Bumped by every sign-in, cancel and new start: a poll of an earlier
    // sign-in sees a different number and stops.
    quint64 m_signInRun = 0;
    // Bumped whenever the account changes hands (sign-in, sign-out,
    // forgetting): answers to calls made before are dropped.
    quint64 m_generation = 0;
};

} // namespace pomarel
