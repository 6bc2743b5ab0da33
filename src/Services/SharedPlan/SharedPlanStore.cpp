/*
 * Keeps the quota overview fetched for the signed-in account and the state of the status line
 * reporter on this computer, and signals when they or their problems change. The actions are
 * coroutines: they check what they need, call the server through QuotaClient or run the installer
 * on a background thread, then usually look at the disk or fetch again so the kept values follow
 * the outcome. Overlapping fetches share one running pass. The account can change during any wait,
 * so the overview is stored with its owner's id. The last part turns states, errors and durations
 * into display texts.
 */
#include "Services/SharedPlan/SharedPlanStore.h"

#include "Model/SharedPlanSummary.h"
#include "Platform/BackgroundTask.h"
#include "Platform/Crypto.h"
#include "Platform/ForeignFile.h"
#include "Services/Account/AccountManager.h"
#include "Services/Hooks/ShellQuote.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>

namespace pomarel {

namespace {

// Installer runs take turns on one thread of their own: two runs never
// rewrite the settings and their backup at once.
QThreadPool* installerPool()
{
    return sharedPool("statusline-installer", 1);
}

// The scripts next to the program (<prefix>/share/pomarel/statusline), else
// in the desktop's data folders.
std::optional<QString> bundledScripts()
{
    QStringList candidates {QCoreApplication::applicationDirPath() + QStringLiteral("/../share/pomarel/statusline")};
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        candidates << data + QStringLiteral("/pomarel/statusline");
    for (const QString& folder : candidates) {
        // A folder counts only when it holds the installer script itself, and the first match
        // wins, so the copy beside the program goes before those in the data folders.
        if (QFileInfo(folder + u'/' + QLatin1String(StatusLineInstaller::installerName)).isFile())
            return QDir::cleanPath(folder);
    }
    return std::nullopt;
}

// Counts what a reader sees as characters, not UTF-16 units: an "e" followed by a combining accent
// is 1. The finder starts at position 0, so each boundary it reaches closes one character.
qsizetype characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// The first `count` user-perceived characters of `text`.
QString leftCharacters(const QString& text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    // `end` only moves to a boundary that was found, so a text shorter than `count` comes back
    // whole and no accent or surrogate pair is cut apart.
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1)
            break;
        end = next;
    }
    return text.left(end);
}

} // namespace

// ---- Construction -----------------------------------------------------------

SharedPlanStore::Account SharedPlanStore::Account::of(AccountManager& manager)
{
    // Each closure asks the manager when it is called, so a sign-in or sign-out shows at once.
    // They hold it by reference: the manager must outlive the store.
    Account account;
    account.token = [&manager] { return manager.currentToken(); };
    account.userID = [&manager]() -> std::optional<QString> {
        if (!manager.user())
            return std::nullopt;
        return manager.user()->id;
    };
    account.isSignedIn = [&manager] { return manager.isSignedIn(); };
    account.selfName = [&manager] { return manager.user() ? manager.user()->name : QString(); };
    account.refreshAccount = [&manager](std::function<void()> done) { manager.refreshAccount(std::move(done)); };
    return account;
}

SharedPlanStore::Environment SharedPlanStore::Environment::live(std::function<QString()> claudeDir)
{
    return Environment {ServerHostSetting::provider(), std::move(claudeDir), &bundledScripts,
        [] { return QDateTime::currentDateTimeUtc(); }};
}

// Counts one piece of work for as long as the coroutine holding it runs. The destructor gives the
// count back on each way out, including an early co_return.
class SharedPlanStore::Busy {
public:
    explicit Busy(SharedPlanStore* store)
        : m_store(store)
    {
        m_store->beginWork();
    }
    ~Busy()
    {
        // A coroutine destroyed with its store leaves nothing to count.
        if (m_store)
            m_store->endWork();
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    QPointer<SharedPlanStore> m_store;
};

SharedPlanStore::SharedPlanStore(Account account, AccountTransport& transport, Environment environment, QObject* parent)
    : QObject(parent)
    , m_account(std::move(account))
    , m_client(transport)
    , m_environment(std::move(environment))
{ }

SharedPlanStore::SharedPlanStore(AccountManager& account, Environment environment, QObject* parent)
    : SharedPlanStore(Account::of(account), account.transport(), std::move(environment), parent)
{ }

SharedPlanStore::~SharedPlanStore() = default;

// ---- Observed values --------------------------------------------------------

std::optional<QuotaOverview> SharedPlanStore::overview() const
{
    // Compared with the current account at each read, so after a sign-out or a change of account
    // the old figures are hidden before the next fetch replaces them.
    if (!m_fetched || !m_account.isSignedIn() || m_account.userID() != m_fetched->ownerID)
        return std::nullopt;
    return m_fetched->overview;
}

// Signals on each call, even when the content is the same; the setters below stay silent when
// nothing changed.
void SharedPlanStore::setFetched(std::optional<Fetched> fetched)
{
    m_fetched = std::move(fetched);
    Q_EMIT overviewChanged();
}

void SharedPlanStore::setProblem(std::optional<Problem> problem)
{
    if (m_problem == problem)
        return;
    m_problem = std::move(problem);
    Q_EMIT problemChanged();
}

void SharedPlanStore::setReporterOnDisk(State state)
{
    if (m_reporterOnDisk == state)
        return;
    m_reporterOnDisk = state;
    Q_EMIT reporterOnDiskChanged();
}

void SharedPlanStore::setStatusLineProblem(std::optional<QString> problem)
{
    if (m_statusLineProblem == problem)
        return;
    m_statusLineProblem = std::move(problem);
    Q_EMIT statusLineProblemChanged();
}

void SharedPlanStore::beginWork()
{
    // Work can overlap, so only the steps from 0 to 1 and from 1 to 0 signal: two overlapping
    // actions give one true and one false.
    if (m_working++ == 0)
        Q_EMIT isWorkingChanged(true);
}

void SharedPlanStore::endWork()
{
    if (m_working > 0 && --m_working == 0)
        Q_EMIT isWorkingChanged(false);
}

QList<QuotaPerson> SharedPlanStore::people() const
{
    QList<QuotaPerson> people;
    // The list is empty both when nobody else shares the plan and when there is no overview yet;
    // callers that must tell these apart have to ask overview().
    if (const std::optional<QuotaOverview> plan = overview()) {
        for (const QuotaPerson& person : plan->people) {
            if (!person.isSelf && !person.revoked)
                people.append(person);
        }
    }
    return people;
}

std::optional<QuotaPerson> SharedPlanStore::selfPerson() const
{
    if (const std::optional<QuotaOverview> plan = overview()) {
        for (const QuotaPerson& person : plan->people) {
            if (person.isSelf && !person.revoked)
                return person;
        }
    }
    return std::nullopt;
}

std::optional<QString> SharedPlanStore::baseURL() const
{
    const std::optional<ServerHost> host = m_environment.host();
    if (!host)
        return std::nullopt;
    return host->httpBase().toString(QUrl::FullyEncoded);
}

SharedPlanStore::State SharedPlanStore::statusLine() const
{
    // The files are in place, but the server lists no unrevoked person for this computer. Without
    // an overview nothing is known about that, so the state found on disk stands.
    if (m_reporterOnDisk == State::Installed && overview() && !selfPerson())
        return State::Outdated;
    return m_reporterOnDisk;
}

bool SharedPlanStore::canRemoveStatusLine() const
{
    // Another account's reporter can be removed here, although applyStatusLine() will not install
    // over it.
    const State state = statusLine();
    return state == State::Installed || state == State::Outdated || state == State::OtherAccount;
}

// ---- Server calls as tasks --------------------------------------------------

// Every wait below is on a task held in a named local: the compiler this
// builds with mishandles temporaries inside a co_await expression. An answer
// that arrives while the store is being destroyed (the transport aborts its
// request then) resumes nothing: within() drops it.

Task<QuotaClient::Outcome<QuotaOverview>> SharedPlanStore::requestOverview(
    const std::optional<ServerHost>& host, const QString& token)
{
    // The callback holds its own copy of the completion, which keeps it alive after this method
    // has returned. Passing `this` as the context drops the callback when the store goes first.
    TaskCompletion<QuotaClient::Outcome<QuotaOverview>> completion;
    m_client.overview(host, token, this,
        [completion](QuotaClient::Outcome<QuotaOverview> outcome) { completion.complete(std::move(outcome)); });
    return within(this, completion.task());
}

Task<QuotaClient::Outcome<SharedPlanStore::CreatedPerson>> SharedPlanStore::requestPerson(
    const std::optional<ServerHost>& host, const QString& token, const QString& name, bool isSelf)
{
    TaskCompletion<QuotaClient::Outcome<CreatedPerson>> completion;
    m_client.createPerson(host, token, name, isSelf, this,
        [completion](QuotaClient::Outcome<CreatedPerson> outcome) { completion.complete(std::move(outcome)); });
    return within(this, completion.task());
}

Task<std::optional<AccountError>> SharedPlanStore::awaitRevoke(const QString& id, bool purge)
{
    TaskCompletion<std::optional<AccountError>> completion;
    // Host and token are read at the time of the call, not when the surrounding action began. A
    // missing token is sent as an empty one.
    m_client.revokePerson(m_environment.host(), m_account.token().value_or(QString()), id, purge, this,
        [completion](std::optional<AccountError> error) { completion.complete(std::move(error)); });
    return within(this, completion.task());
}

Task<void> SharedPlanStore::refreshAccount()
{
    TaskCompletion<void> completion;
    m_account.refreshAccount([completion] { completion.complete(); });
    return within(this, completion.task());
}

// ---- Fetching -----------------------------------------------------------------

std::optional<Task<void>> SharedPlanStore::tick(const QDateTime& now)
{
    // Recorded before the early returns, because the gap between ticks is what tells whether the
    // panel was hidden, whether or not a tick fetched.
    const std::optional<QDateTime> previousTick = m_lastTick;
    m_lastTick = now;
    if (m_fetching)
        return std::nullopt;
    const std::optional<QString> user = m_account.userID();
    if (!user)
        return std::nullopt;
    std::optional<QDateTime> last;
    // A fetch made for another account does not count, so the first tick after a change of account
    // is due at once.
    if (m_lastFetch && m_lastFetch->ownerID == *user)
        last = m_lastFetch->at;
    bool due = !last;
    if (last) {
        const qint64 ageMs = last->msecsTo(now);
        const bool panelWasHidden = !previousTick || previousTick->msecsTo(now) > tickGapSec * 1000;
        // A negative age means the clock was set back, and waiting for it to catch up could take
        // very long, so that is due. Otherwise the age must reach fetchAgeSec, or just
        // idleFetchAgeSec when the ticks had paused for more than tickGapSec.
        due = ageMs < 0 || ageMs >= fetchAgeSec * 1000 || (ageMs >= idleFetchAgeSec * 1000 && panelWasHidden);
    }
    if (!due)
        return std::nullopt;
    // Noted before the result is known, so a failing fetch is not repeated at each tick.
    // fetchOnce() notes it too, but returns before that when the host or token is missing.
    m_lastFetch = LastFetch {*user, now};
    return fetch(now);
}

Task<void> SharedPlanStore::fetch(QDateTime at)
{
    if (m_fetching) {
        // One more pass follows the running one, however many ask.
        m_fetchRequested = true;
        return *m_fetchPass;
    }
    // Set before the coroutine is started, since its body can run up to its first wait inside the
    // call.
    m_fetching = true;
    // The store and the time are parameters, not captures: parameters are copied into the
    // coroutine's frame, while captures would die with this temporary lambda at the first wait.
    Task<void> pass = [](SharedPlanStore* store, QDateTime at) -> Task<void> {
        do {
            // Cleared before the round, so a request that arrives during it is seen by the loop
            // condition and brings another round, stamped with the time at that point.
            store->m_fetchRequested = false;
            const Task<void> once = store->fetchOnce(at);
            co_await once;
            at = store->m_environment.now();
        } while (store->m_fetchRequested);
        store->m_fetching = false;
        store->m_fetchPass.reset();
    }(this, at);
    // The pass may have ended within the call above, for instance when nobody is signed in and
    // there is no request to wait for. It has then reset m_fetchPass already, and storing it would
    // keep a finished pass.
    if (m_fetching)
        m_fetchPass = pass;
    return pass;
}

Task<void> SharedPlanStore::fetchOnce(QDateTime at)
{
    const std::optional<ServerHost> host = m_environment.host();
    const std::optional<QString> token = m_account.isSignedIn() ? m_account.token() : std::nullopt;
    const std::optional<QString> user = m_account.userID();
    // Signed out or without a server there is nothing to show, so the old figures and the old
    // problem both go.
    if (!m_account.isSignedIn() || !host || !token || !user) {
        setFetched(std::nullopt);
        setProblem(std::nullopt);
        co_return;
    }
    m_lastFetch = LastFetch {*user, at};
    const Task<QuotaClient::Outcome<QuotaOverview>> request = requestOverview(host, *token);
    const QuotaClient::Outcome<QuotaOverview> outcome = co_await request;
    if (const auto* error = std::get_if<AccountError>(&outcome)) {
        const Task<void> handled = handle(*error);
        co_await handled;
        co_return;
    }
    // An answer for an account that is no longer the signed-in one is dropped.
    if (!m_account.isSignedIn() || m_account.userID() != user)
        co_return;
    setFetched(Fetched {*user, std::get<QuotaOverview>(outcome)});
    setProblem(std::nullopt);
}

Task<void> SharedPlanStore::handle(AccountError error)
{
    // These two kinds leave the kept overview alone, so the last figures stay visible beside the
    // problem. The remaining kind concerns the sign-in itself and clears both.
    if (error.kind == AccountError::Kind::Unreachable) {
        setProblem(Problem::unreachable());
    } else if (error.kind == AccountError::Kind::Refused) {
        setProblem(Problem::text(message(error.status, error.code)));
    } else {
        setFetched(std::nullopt);
        setProblem(std::nullopt);
        // The account manager forgets a token the server no longer takes.
        const Task<void> checked = refreshAccount();
        co_await checked;
    }
}

Task<void> SharedPlanStore::refresh()
{
    // The look at the disk goes on beside the account and the fetch.
    const Task<void> looked = refreshStatusLineState();
    // The account is checked before the fetch: if the manager drops its token here, fetchOnce()
    // finds no sign-in and clears the overview instead of sending a request.
    if (m_account.isSignedIn()) {
        const Task<void> checked = refreshAccount();
        co_await checked;
    }
    const Task<void> fetched = fetch(m_environment.now());
    co_await fetched;
    co_await looked;
}

// ---- People -------------------------------------------------------------------

Task<std::optional<SharedPlanStore::CreatedPerson>> SharedPlanStore::addPerson(QString name)
{
    // A second request during running work creates nobody. This and the missing values below
    // return nothing without setting a problem; the caller sees just the empty result.
    if (isWorking())
        co_return std::nullopt;
    const std::optional<QString> cleaned = validName(name);
    const std::optional<ServerHost> host = m_environment.host();
    const std::optional<QString> token = m_account.token();
    if (!cleaned || !host || !token)
        co_return std::nullopt;
    // A person whose install command cannot be checked would spend one of the
    // plan's places on a command that always fails.
    if (!installerSHA256()) {
        setProblem(Problem::text(missingScripts()));
        co_return std::nullopt;
    }
    const Busy busy(this);
    const Task<QuotaClient::Outcome<CreatedPerson>> request = requestPerson(host, *token, *cleaned, false);
    const QuotaClient::Outcome<CreatedPerson> outcome = co_await request;
    if (const auto* error = std::get_if<AccountError>(&outcome)) {
        const Task<void> handled = handle(*error);
        co_await handled;
        co_return std::nullopt;
    }
    setProblem(std::nullopt);
    // The fetch is awaited before returning, so when it succeeds people() already holds the new
    // person. The created person is returned even if it fails, because the token comes in this
    // answer alone.
    const Task<void> fetched = fetch(m_environment.now());
    co_await fetched;
    co_return std::get<CreatedPerson>(outcome);
}

Task<void> SharedPlanStore::revoke(QuotaPerson person, bool purge)
{
    if (!m_account.isSignedIn() || !m_environment.host() || !m_account.token())
        co_return;
    const Busy busy(this);
    const Task<std::optional<AccountError>> request = awaitRevoke(person.id, purge);
    const std::optional<AccountError> error = co_await request;
    if (!error) {
        // A 404 also comes from QuotaClient itself for an id that is not hexadecimal; it is
        // treated the same way, without a call to handle().
        setProblem(std::nullopt);
    } else if (!(error->kind == AccountError::Kind::Refused && error->status == 404)) {
        // A person the server no longer knows is gone already.
        const Task<void> handled = handle(*error);
        co_await handled;
    }
    const Task<void> fetched = fetch(m_environment.now());
    co_await fetched;
}

// ---- This computer's reporter -------------------------------------------------

Task<void> SharedPlanStore::refreshStatusLineState()
{
    // Looks can overlap and end out of order. Each takes a number and only the newest may store
    // its result: if look 1 ends after look 2 has begun, 1 no longer equals the counter and its
    // state is dropped. Counting before the bundle check also keeps an older look from overwriting
    // NotInstalled.
    const int look = ++m_statusLineLooks;
    const std::optional<QString> bundle = m_environment.bundle();
    if (!bundle) {
        setReporterOnDisk(State::NotInstalled);
        co_return;
    }
    // Folder, bundle and user are read here and handed over as copies, so the background thread
    // does not touch the store.
    const Task<State> read = awaitFuture(
        runInBackground([claudeDir = m_environment.claudeDir(), bundle = *bundle, user = m_account.userID()] {
            return StatusLineInstaller::state(claudeDir, bundle, user);
        }),
        this);
    const State state = co_await read;
    if (look == m_statusLineLooks)
        setReporterOnDisk(state);
}

Task<std::optional<SharedPlanStore::Failure>> SharedPlanStore::runInstaller(
    std::function<std::optional<Failure>()> run)
{
    return awaitFuture(runInBackground(std::move(run), installerPool()), this);
}

Task<void> SharedPlanStore::applyStatusLine()
{
    const std::optional<ServerHost> host = m_environment.host();
    const std::optional<QString> token = m_account.token();
    const std::optional<QString> user = m_account.userID();
    const std::optional<QString> base = baseURL();
    if (!host || !token || !user || !base)
        co_return;
    const std::optional<QString> bundle = m_environment.bundle();
    if (!bundle) {
        setStatusLineProblem(missingScripts());
        co_return;
    }
    const QString claudeDir = m_environment.claudeDir();
    // A reporter another account set up is never touched by an install.
    if (const std::optional<QString> owner = StatusLineInstaller::ownerAccount(claudeDir); owner && *owner != *user) {
        const Task<void> looked = refreshStatusLineState();
        co_await looked;
        co_return;
    }
    const Busy busy(this);
    setStatusLineProblem(std::nullopt);

    std::optional<Failure> failure;
    // The token on disk is kept if it works, belongs to this account and the server still lists
    // this computer's person. Without an overview the last point cannot be checked and does not
    // count against it. If the person was revoked, say, the else branch creates a new one with a
    // new token.
    const bool keepToken = StatusLineInstaller::hasWorkingToken(claudeDir)
        && StatusLineInstaller::ownerAccount(claudeDir) == user && (!overview() || selfPerson());
    if (keepToken) {
        // No token is passed, which tells this run apart from the one below that sets up a new
        // token. The lambda copies what it uses, as it runs on the installer thread.
        const Task<std::optional<Failure>> run = runInstaller(
            [=] { return StatusLineInstaller::install(std::nullopt, *base, claudeDir, *bundle, *user); });
        failure = co_await run;
    } else {
        const QString name = selfPersonName(m_account.selfName());
        const Task<QuotaClient::Outcome<CreatedPerson>> request = requestPerson(host, *token, name, true);
        const QuotaClient::Outcome<CreatedPerson> outcome = co_await request;
        if (const auto* error = std::get_if<AccountError>(&outcome)) {
            const Task<void> handled = handle(*error);
            co_await handled;
            co_return;
        }
        const CreatedPerson created = std::get<CreatedPerson>(outcome);
        const Task<std::optional<Failure>> run = runInstaller(
            [=] { return StatusLineInstaller::install(created.token, *base, claudeDir, *bundle, *user); });
        failure = co_await run;
        // A person made for a run that failed would only pile up on the
        // server: it goes again (what happens to that call does not matter).
        if (failure && QuotaClient::isPersonId(created.id)) {
            const Task<std::optional<AccountError>> revoked = awaitRevoke(created.id, true);
            co_await revoked;
        }
    }
    // A failure does not end the method: the look and the fetch below still run, so the state
    // shown is what the installer left behind.
    if (failure)
        setStatusLineProblem(message(*failure));
    const Task<void> looked = refreshStatusLineState();
    co_await looked;
    const Task<void> fetched = fetch(m_environment.now());
    co_await fetched;
}

Task<void> SharedPlanStore::removeStatusLine()
{
    const std::optional<QString> bundle = m_environment.bundle();
    if (!bundle) {
        setStatusLineProblem(missingScripts());
        co_return;
    }
    const Busy busy(this);
    setStatusLineProblem(std::nullopt);
    const QString claudeDir = m_environment.claudeDir();
    const std::optional<QString> user = m_account.userID();
    // Read before the uninstaller runs, since the folder may not tell its owner afterwards. It
    // decides whether the person on the server is this account's to revoke. Uninstalling itself
    // needs no sign-in.
    const bool ours = user && StatusLineInstaller::ownerAccount(claudeDir) == user;

    const Task<std::optional<Failure>> run
        = runInstaller([=] { return StatusLineInstaller::uninstall(claudeDir, *bundle); });
    const std::optional<Failure> failure = co_await run;
    const Task<void> looked = refreshStatusLineState();
    co_await looked;
    // Stops before the revoke: a reporter that could not be removed may still be running and keeps
    // its person.
    if (failure) {
        setStatusLineProblem(message(*failure));
        co_return;
    }
    if (!m_account.isSignedIn())
        co_return;
    if (ours) {
        // The id to revoke comes from the overview, so one is fetched if there is none. Unlike the
        // clean-up in applyStatusLine(), the revoke does not purge, so what was reported stays.
        if (!overview()) {
            const Task<void> fetched = fetch(m_environment.now());
            co_await fetched;
        }
        if (const std::optional<QuotaPerson> self = selfPerson(); self && m_environment.host() && m_account.token()) {
            // A failure shows in the fetch below.
            const Task<std::optional<AccountError>> revoked = awaitRevoke(self->id, false);
            co_await revoked;
        }
    }
    const Task<void> fetched = fetch(m_environment.now());
    co_await fetched;
}

std::optional<QString> SharedPlanStore::installerSHA256() const
{
    const std::optional<QString> bundle = m_environment.bundle();
    if (!bundle)
        return std::nullopt;
    // Computed from the file on each call, so the checksum follows the script now on disk. The
    // size limit is 1 MiB (1,048,576 bytes); a script that cannot be read within it gives no
    // checksum, and addPerson() then refuses.
    const std::optional<QByteArray> script
        = ForeignFile::readRegularFile(*bundle + u'/' + QLatin1String(StatusLineInstaller::installerName), 1024 * 1024);
    if (!script)
        return std::nullopt;
    return QString::fromLatin1(Crypto::sha256(*script).toHex());
}

// ---- Texts ----------------------------------------------------------------------

std::optional<QString> SharedPlanStore::validName(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || characterCount(trimmed) > maxNameLength)
        return std::nullopt;
    // Checked by code point, so a character outside the 16-bit range is classified as a whole. A
    // tab or line break inside the name is refused; at the ends it was trimmed off already.
    for (const char32_t scalar : trimmed.toUcs4()) {
        if (QChar::category(scalar) == QChar::Other_Control)
            return std::nullopt;
    }
    return trimmed;
}

QString SharedPlanStore::selfPersonName(const QString& accountName)
{
    // Trimmed again after the cut, which can end on a space: "Work laptop" cut to 5 characters is
    // "Work ", then "Work". An empty account name or one with a control character falls back to
    // the fixed text.
    if (const std::optional<QString> name = validName(leftCharacters(accountName.trimmed(), maxNameLength).trimmed()))
        return *name;
    return tr("This computer");
}

QString SharedPlanStore::message(int status, const QString& code)
{
    if (code == u"too_many_people")
        return tr("A plan can be shared with up to 20 people. Revoke someone first.");
    if (code == u"rate_limited")
        return tr("Too many requests. Try again in a few minutes.");
    // Both values go into a single arg() call, so a code that itself contains "%2" is not filled
    // in again.
    return tr("The server refused the request (%1 %2).").arg(QString::number(status), code);
}

QString SharedPlanStore::message(const Failure& failure)
{
    switch (failure.kind) {
    case Failure::Kind::Failed:
        if (failure.message)
            return tr("The installer stopped: %1").arg(*failure.message);
        return tr("The installer stopped (exit status %1).").arg(failure.status);
    case Failure::Kind::Unreadable:
        return tr("~/.claude/settings.json isn't valid JSON, so Pomarel won't change it. Fix it, then try again.");
    case Failure::Kind::BadToken:
        return tr("The installer didn't accept the reporter's token. Try again.");
    case Failure::Kind::NotSignedInToClaude:
        return tr("Sign in to Claude Code first: run claude, then /login.");
    case Failure::Kind::NoJSONTool:
        return tr("/usr/bin/jq isn't available, so settings.json can't be edited safely.");
    case Failure::Kind::TimedOut:
        return tr("The status line installer took too long and was stopped. Try again.");
    // Leaves the switch for the general text below, which also covers a value that matches no
    // case.
    case Failure::Kind::CannotRun:
        break;
    }
    return tr("Couldn't run the status line installer.");
}

QString SharedPlanStore::duration(double seconds)
{
    // A corrupt date can make any number: it still prints as some duration.
    double whole = std::isfinite(seconds) ? std::trunc(seconds) : 0;
    // The upper bound keeps the cast to qint64 in range; the lower one makes one minute the
    // shortest duration. So 59.9 becomes 59 and then 60, and NaN becomes 0 and then 60.
    whole = std::clamp(whole, 60.0, 1e12);
    return SharedPlanSummary::duration(qint64(whole));
}

QString SharedPlanStore::ago(double seconds)
{
    // Written as a negation so that NaN lands here too, as does a negative age from a report dated
    // ahead of this clock.
    if (!(seconds >= 60))
        return tr("just now");
    return tr("%1 ago").arg(duration(seconds));
}

QString SharedPlanStore::lastReportText(const std::optional<QDateTime>& lastReport, const QDateTime& now)
{
    if (!lastReport)
        return tr("No report yet");
    return tr("Last report %1").arg(ago(double(lastReport->msecsTo(now)) / 1000.0));
}

QString SharedPlanStore::thisComputerStatus(
    State state, const std::optional<QDateTime>& lastReport, const QDateTime& now)
{
    switch (state) {
    case State::OtherAccount:
        return tr("Set up by another Pomarel account");
    case State::NotInstalled:
        return tr("Off");
    case State::Unreadable:
        return tr("settings.json can't be read");
    case State::Installed:
    case State::Outdated:
        break;
    }
    if (!lastReport)
        return tr("Installed \u00b7 no report yet");
    const double seconds = double(lastReport->msecsTo(now)) / 1000.0;
    // 86400 seconds is one day: at 86399 the computer still counts as reporting, at 86400 the text
    // changes to how long it has been silent. Outdated reads like Installed here.
    if (seconds < 86400)
        return tr("Reporting \u00b7 last report %1").arg(ago(seconds));
    return tr("Installed \u00b7 no report for %1").arg(duration(seconds));
}

QString SharedPlanStore::missingScripts()
{
    return tr("The status line scripts that come with Pomarel weren't found. Reinstall Pomarel, then try again.");
}

QString SharedPlanStore::instructions(
    const QString& token, const QString& baseURL, const std::optional<QString>& installerSHA256)
{
    // Without a checksum the download could not be verified, so no command is offered, just the
    // token and the reason.
    if (!installerSHA256 || installerSHA256->isEmpty())
        return QStringList {tr("Token (paste it when the installer asks):"), token, QString(), missingScripts()}.join(
            u'\n');
    const QString file = QStringLiteral("pomarel-install.sh");
    const QString url = baseURL + QStringLiteral("/statusline/install.sh");
    // Downloaded to a file, checked against the installer's published
    // checksum, and only then run; every URL is quoted for the shell.
    const QString install = QStringLiteral("curl -fsSL -o %1 %2 && echo %3 | sha256sum -c - && sh %1 --url %4")
                                .arg(file, ShellQuote::word(url),
                                    ShellQuote::word(*installerSHA256 + QStringLiteral("  ") + file),
                                    ShellQuote::word(baseURL));
    // The token stands on its own line and not in the command, so running the command does not put
    // it in the shell's history.
    return QStringList {
        tr("Token (paste it when the installer asks):"),
        token,
        QString(),
        tr("Install on a computer, in a terminal:"),
        install,
        QString(),
        tr("To remove it later:"),
        QStringLiteral("sh ~/.claude/pomarel-reporter/install.sh --uninstall"),
    }
        .join(u'\n');
}

} // namespace pomarel
