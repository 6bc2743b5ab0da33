#pragma once

#include "Model/QuotaOverview.h"
#include "Platform/Task.h"
#include "Services/Settings/ServerHostSetting.h"
#include "Services/SharedPlan/QuotaClient.h"
#include "Services/SharedPlan/StatusLineInstaller.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace pomarel {

class AccountManager;
class AccountTransport;

// The shared Claude plan as the server reports it for the signed-in account:
// the weekly window with every person's estimated share, this computer's own
// person, the last problem of a server call, and the actions on it (add and
// revoke people; install, re-install and remove this computer's status-line
// reporter). The overview is fetched when tick() finds it due (the panel's
// refreshes drive it) and whenever an action or refresh() asks; fetches never
// overlap, and requests made during one give exactly one more.
//
// Lives on the main thread. Actions return at once with a Task (Platform/
// Task.h) that finishes when the action, including its closing fetch, is
// over; callers may drop it. Results and failures come back through the
// observed properties below, each with its change signal. isWorking() is true
// while any action runs (they are counted, so one ending does not clear
// another's). Installer runs go to one background thread in turn, so two never
// rewrite Claude Code's settings and their backup at once.
class SharedPlanStore : public QObject {
    Q_OBJECT

public:
    // The last overview with the user it was fetched for.
    struct Fetched {
        QString ownerID;
        QuotaOverview overview;
        bool operator==(const Fetched&) const = default;
    };

    // What went wrong on the store's last server call.
    struct Problem {
        enum class Kind {
            Message,     // `message` is a finished sentence to show
            Unreachable, // the server could not be reached; the page words it
        };
        Kind kind = Kind::Unreachable;
        QString message;
        bool operator==(const Problem&) const = default;

        static Problem unreachable() { return {}; }
        static Problem text(QString sentence) { return {Kind::Message, std::move(sentence)}; }
    };

    // The account, seen through functions: the store keeps no account object.
    struct Account {
        std::function<std::optional<QString>()> token;  // the access token, when signed in
        std::function<std::optional<QString>()> userID; // the signed-in user's id
        std::function<bool()> isSignedIn;               // signed in with a token
        std::function<QString()> selfName;              // the user's name; empty without a user
        // Has the account checked again with the server; `done` runs after.
        std::function<void(std::function<void()> done)> refreshAccount;

        static Account of(AccountManager& manager);
    };

    struct Environment {
        ServerHostSetting::Provider host;
        // Claude Code's configuration folder (~/.claude).
        std::function<QString()> claudeDir;
        // The folder holding install.sh and statusline-reporter.sh; nothing
        // when the program has none.
        std::function<std::optional<QString>()> bundle;
        std::function<QDateTime()> now;

        // The settings' server, the installed scripts' folder and the wall
        // clock, with `claudeDir`.
        static Environment live(std::function<QString()> claudeDir);
    };

    // Whether this computer's reporter could still do with an action.
    using State = StatusLineInstaller::State;
    using Failure = StatusLineInstaller::Failure;
    using CreatedPerson = QuotaClient::CreatedPerson;

    // The overview is due this long after the last fetch, and after `idle`
    // when ticks stopped for longer than `tickGap` meanwhile (the panel was
    // hidden).
    static constexpr qint64 fetchAgeSec = 300;
    static constexpr qint64 idleFetchAgeSec = 60;
    static constexpr qint64 tickGapSec = 30;
    // Longest name of a person, in user-perceived characters.
    static constexpr int maxNameLength = 40;

    SharedPlanStore(Account account, AccountTransport& transport, Environment environment, QObject* parent = nullptr);
    // Over the account manager and its transport.
    SharedPlanStore(AccountManager& account, Environment environment, QObject* parent = nullptr);
    ~SharedPlanStore() override;

    // ---- Observed -----------------------------------------------------------

    // The last overview, while the account it was fetched for is signed in.
    std::optional<QuotaOverview> overview() const;
    const std::optional<Problem>& problem() const { return m_problem; }
    void setProblem(std::optional<Problem> problem);
    // This computer's reporter as found on disk by refreshStatusLineState().
    State reporterOnDisk() const { return m_reporterOnDisk; }
    // Why the last install or removal failed.
    const std::optional<QString>& statusLineProblem() const { return m_statusLineProblem; }
    void setStatusLineProblem(std::optional<QString> problem);
    bool isWorking() const { return m_working > 0; }

    // ---- Derived --------------------------------------------------------------

    bool isSignedIn() const { return m_account.isSignedIn(); }
    // The people of the plan in the server's order, without this computer's
    // own person and without revoked ones.
    QList<QuotaPerson> people() const;
    // The first live person with the self flag.
    std::optional<QuotaPerson> selfPerson() const;
    // "http://127.0.0.1:8080" or "https://host": the server the settings name.
    std::optional<QString> baseURL() const;
    // reporterOnDisk(), except that an installed reporter reads as outdated
    // while the server lists no live person for it.
    State statusLine() const;
    // Removal is offered for an installed, outdated or other account's reporter.
    bool canRemoveStatusLine() const;
    // A fetch pass is running.
    bool isFetching() const { return m_fetching; }

    // ---- Actions ------------------------------------------------------------

    // After each refresh the panel makes while shown: starts a fetch when the
    // overview is due, and gives back its task.
    std::optional<Task<void>> tick(const QDateTime& now);
    // Brings everything up to date: the reporter's state, the account, the
    // overview. What the settings page runs each time it is shown.
    Task<void> refresh();
    // Adds a person; the result carries their reporter token, which the store
    // does not keep. Nothing while another action runs, for a name that
    // validName() refuses, without an account, when the installer the
    // person's install command is checked against can't be read, or when the
    // server refused (problem() says why in the last two cases).
    Task<std::optional<CreatedPerson>> addPerson(QString name);
    // Revokes a person; `purge` also deletes what they reported.
    Task<void> revoke(QuotaPerson person, bool purge);
    // Re-reads this computer's reporter state from disk, off the main thread
    // (another program may be rewriting Claude Code's settings, which the
    // reader waits out); done once reporterOnDisk() holds what was read.
    Task<void> refreshStatusLineState();
    // Installs or re-installs this computer's reporter, with a new person of
    // its own on the server when it has no working token of this account.
    Task<void> applyStatusLine();
    // Removes this computer's reporter and revokes its person.
    Task<void> removeStatusLine();

    // ---- Texts --------------------------------------------------------------

    // The name trimmed; nothing when empty, longer than maxNameLength or
    // holding a control character.
    static std::optional<QString> validName(const QString& name);
    // The name this computer's own person gets: the account's name cut to
    // maxNameLength, or "This computer".
    static QString selfPersonName(const QString& accountName);
    // The sentence for a request the server refused.
    static QString message(int status, const QString& code);
    // The sentence for a failed installer run.
    static QString message(const Failure& failure);
    // "No report yet" or "Last report 5m ago".
    static QString lastReportText(const std::optional<QDateTime>& lastReport, const QDateTime& now);
    // "just now" under a minute, else "5m ago".
    static QString ago(double seconds);
    // One unit: "1m", "3h", "2d"; at least a minute.
    static QString duration(double seconds);
    // The status line of this computer's reporter on the settings page.
    static QString thisComputerStatus(State state, const std::optional<QDateTime>& lastReport, const QDateTime& now);
    // What another person runs to install the reporter with `token`: the
    // token, a download of the installer to a file, a check of its SHA-256
    // against `installerSHA256`, the run, and how to remove it later. Without
    // a checksum no command is offered, only why.
    static QString instructions(
        const QString& token, const QString& baseURL, const std::optional<QString>& installerSHA256);
    // Why nothing that needs the status line scripts can be done.
    static QString missingScripts();
    // The lowercase hexadecimal SHA-256 of the installer the program ships
    // (the one the server serves); nothing when it cannot be read.
    std::optional<QString> installerSHA256() const;

Q_SIGNALS:
    void overviewChanged();
    void problemChanged();
    void reporterOnDiskChanged();
    void statusLineProblemChanged();
    void isWorkingChanged(bool working);

private:
    // Counts one action as under way for as long as it lives.
    class Busy;

    Task<void> fetch(QDateTime at);
    Task<void> fetchOnce(QDateTime at);
    Task<void> handle(AccountError error);
    Task<void> refreshAccount();
    Task<std::optional<Failure>> runInstaller(std::function<std::optional<Failure>()> run);

    Task<QuotaClient::Outcome<QuotaOverview>> requestOverview(const std::optional<ServerHost>& host, const QString& token);
    Task<QuotaClient::Outcome<CreatedPerson>> requestPerson(
        const std::optional<ServerHost>& host, const QString& token, const QString& name, bool isSelf);
    Task<std::optional<AccountError>> awaitRevoke(const QString& id, bool purge);

    void setFetched(std::optional<Fetched> fetched);
    void setReporterOnDisk(State state);
    void beginWork();
    void endWork();

    Account m_account;
    QuotaClient m_client;
    Environment m_environment;

    std::optional<Fetched> m_fetched;
    std::optional<Problem> m_problem;
    State m_reporterOnDisk = State::NotInstalled;
    std::optional<QString> m_statusLineProblem;
    int m_working = 0;
    int m_statusLineLooks = 0; // the latest look at the reporter on disk; older answers are dropped

    struct LastFetch {
        QString ownerID;
        QDateTime at;
    };
    std::optional<LastFetch> m_lastFetch;
    std::optional<QDateTime> m_lastTick;
    bool m_fetching = false;
    bool m_fetchRequested = false;
    // The fetch pass under way, for callers that wait for it.
    std::optional<Task<void>> m_fetchPass;
};

} // namespace pomarel
