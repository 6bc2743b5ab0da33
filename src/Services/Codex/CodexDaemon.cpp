/*
 * Follows the threads of a Codex app server over one connection, ties each to a listed agent,
 * reports when it starts, waits or stops, and holds its requests as asks a phone can answer. The
 * connection's callbacks only push to two queues: consume() handles the messages strictly in
 * order, resolve() settles answers beside it. runLoop() calls tick() to connect, drop what belongs
 * to vanished agents and retry subscriptions. m_generation rises with each connection attempt and
 * each disconnect, so a coroutine that waited can tell that its connection is over and must
 * compare it before touching shared state.
 */
#include "Services/Codex/CodexDaemon.h"

#include "Platform/BackgroundTask.h"
#include "Platform/BootTimer.h"
#include "Platform/Clock.h"
#include "Services/Asks/PendingAsks.h"
#include "Services/Codex/CodexAppServer.h"
#include "Services/Codex/CodexScreenAttribution.h"
#include "Services/Terminal/KeyTerminals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <climits>
#include <cstdlib>

Q_LOGGING_CATEGORY(lcCodex, "pomarel.codex")

namespace pomarel {

namespace {

using namespace std::chrono_literals;

// Rows with this host are left out by codexRows(), and so play no part in matching, connecting or
// asking.
const QString desktopHost = QStringLiteral("Codex");
// Pages of loaded threads read at most per connection.
constexpr int maxPages = 20;

QString resolvedPath(const QString& path)
{
    // Lets folderAgents() compare folders reached through different symbolic links. A path that
    // realpath() can't resolve, such as a deleted folder, comes back unchanged, so two equal
    // spellings still match.
    char resolved[PATH_MAX];
    const QByteArray bytes = QFile::encodeName(path);
    if (!::realpath(bytes.constData(), resolved))
        return path;
    return QFile::decodeName(resolved);
}

// When the last turn of a thread, as the server gives it, began, while it is
// still under way.
std::optional<QDateTime> underWaySince(const std::optional<JSONValue>& turn)
{
    const std::optional<JSONValue> began = turn ? (*turn)[QStringLiteral("startedAt")] : std::nullopt;
    const std::optional<qint64> seconds = began ? began->intValue() : std::nullopt;
    // All three must hold: a turn, the status "inProgress", and a whole number of seconds as its
    // start. A finished turn therefore gives nothing, even though it has a start.
    if (!turn || turn->stringMember(QStringLiteral("status")) != QLatin1String("inProgress") || !seconds)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC);
}

} // namespace

QString CodexDaemon::Unmatched::description() const
{
    switch (kind) {
    case Kind::agents:
        // match() returns the agent itself when exactly one is listed, so the count is 0 or at
        // least 2 here and the plural fits.
        return count == 0 ? QStringLiteral("no codex agent is listed in its folder")
                          : QString::number(count) + QStringLiteral(" codex agents are listed in its folder");
    case Kind::unknownSession:
        return QStringLiteral("its session isn't known");
    case Kind::notTheTUIs:
        return QStringLiteral("not a session of Codex's terminal UI");
    case Kind::noFolder:
        return QStringLiteral("its session names no folder");
    }
    return {};
}

// Binds the daemon to the real socket, clock, timers and terminals. Everything outside the class
// is reached through these functions, so another Environment can replace them; the intervals are
// left at their defaults.
CodexDaemon::Environment CodexDaemon::Environment::standard()
{
    Environment environment;
    environment.socket = defaultSocket();
    environment.connect = [](const QString& path, InboundCallback inbound,
                              CloseCallback closed) -> Task<std::shared_ptr<CodexRPC>> {
        const Task<CodexAppServer::Connected> connecting = awaitFuture(
            CodexAppServer::connect(path, appVersion(), std::move(inbound), std::move(closed)),
            QCoreApplication::instance());
        // Only the server object is passed on. A failed connection shows as a null pointer, which
        // connect() takes as "try again at a later tick", and the reason is dropped.
        const CodexAppServer::Connected connected = co_await connecting;
        co_return connected.server;
    };
    environment.exists = [](const QString& path) { return QFileInfo::exists(path); };
    environment.resolve = resolvedPath;
    environment.sleep = [](std::chrono::nanoseconds delay) {
        // The timer's callback holds its own copy of the completion, which keeps the wait alive
        // after this function has returned the task.
        TaskCompletion<void> done;
        BootTimer::singleShot(delay, QCoreApplication::instance(), [done] { done.complete(); });
        return done.task();
    };
    environment.now = [] { return Clock::systemNow(); };
    environment.screen = [](const AgentRow& row, const QList<AgentRow>& among) -> Task<std::optional<QString>> {
        const std::shared_ptr<KeyTerminal> terminal
            = KeyTerminals::resolve(row, among, KeyTerminals::Tools::installed(), KeyTerminals::runner());
        // No terminal found gives no screen text, which oneScreenShowing() still records as a look
        // at that agent.
        if (!terminal)
            co_return std::nullopt;
        // A screen is read by an outside command: at most two at once, off
        // the main thread.
        const Task<std::optional<QString>> reading = awaitFuture(
            runInBackground([terminal] { return terminal->screen(); }, sharedPool("pomarel.codex.screens", 2)),
            QCoreApplication::instance());
        co_return co_await reading;
    };
    return environment;
}

QString CodexDaemon::defaultSocket()
{
    // A CODEX_HOME that is set but empty counts as unset. "/srv/codex" gives
    // "/srv/codex/app-server-control/app-server-control.sock"; without it the folder is ".codex"
    // in the home folder.
    const QString codexHome = qEnvironmentVariable("CODEX_HOME");
    const QString folder = codexHome.isEmpty() ? QDir::home().filePath(QStringLiteral(".codex")) : codexHome;
    return QDir(folder).filePath(QStringLiteral("app-server-control/app-server-control.sock"));
}

QString CodexDaemon::appVersion()
{
#ifdef POMAREL_VERSION
    return QStringLiteral(POMAREL_VERSION);
#else
    return QStringLiteral("0");
#endif
}

CodexDaemon::CodexDaemon(Environment environment, std::function<QList<AgentRow>()> agents, QObject* parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_agents(std::move(agents))
{
    // Both coroutines run up to their first wait on an empty queue and then serve all connections
    // this object makes, one after another. They end only with the object.
    consume();
    resolve();
}

CodexDaemon::~CodexDaemon()
{
    // Waits on the queues end here; waits on watchers of this object end with
    // it. Either way their coroutines are destroyed, not resumed.
    m_events->close();
    m_resolutions->close();
    // `stopped` has to be set before the wake, because a woken loop looks at it to decide whether
    // to go on. The Loop is shared with the coroutine, so it outlives this object if need be.
    if (m_loop) {
        m_loop->stopped = true;
        m_loop->wake.complete();
    }
    if (m_connection)
        m_connection->close();
}

void CodexDaemon::start()
{
    // A second start() while running does nothing. After a stop() the new loop gets a Loop of its
    // own, so an earlier coroutine that is still suspended sees its own `stopped` flag and can't
    // be revived.
    if (m_loop)
        return;
    m_loop = std::make_shared<Loop>();
    runLoop(m_loop);
}

// Ends the loop and the connection; start() may follow. m_loop is emptied before the wake, so code
// that runs as a result already finds the daemon stopped.
void CodexDaemon::stop()
{
    if (const std::shared_ptr<Loop> loop = std::exchange(m_loop, nullptr)) {
        loop->stopped = true;
        loop->wake.complete();
    }
    disconnect();
}

void CodexDaemon::agentsChanged()
{
    // Matters only while the loop sleeps without a timer. At other times the next tick reads the
    // list itself, so nothing needs waking.
    if (m_loop && m_loop->waitingForAgents && !codexRows().isEmpty())
        m_loop->listed.complete();
}

// Repeats tick() with a pause in between. `stopped` is looked at after each wait, since stop() may
// have come during it. The Loop is passed by value so that the coroutine keeps its own hold on it.
Task<void> CodexDaemon::runLoop(std::shared_ptr<Loop> loop)
{
    while (!loop->stopped) {
        const Task<void> ticking = tick();
        co_await ticking;
        if (loop->stopped)
            co_return;
        // An attempt still in progress keeps the timed loop going even without agents, so that a
        // following tick can deal with its outcome.
        if (codexRows().isEmpty() && !m_connection && !m_connecting) {
            // Nothing to follow and nothing to connect to: no timer until a
            // Codex agent is listed.
            loop->listed = TaskCompletion<void>();
            loop->waitingForAgents = true;
            const Task<void> listed = loop->listed.task();
            const Task<void> woken = loop->wake.task();
            const Task<void> listedOrWake = firstOf(listed, woken);
            co_await listedOrWake;
            loop->waitingForAgents = false;
            continue;
        }
        // The pause is bound to this object and the wake is not, so stop() can cut a pause short
        // instead of waiting for it to run out.
        const Task<void> pause = within(this, m_environment.sleep(m_environment.every));
        const Task<void> woken = loop->wake.task();
        const Task<void> pauseOrWake = firstOf(pause, woken);
        co_await pauseOrWake;
    }
}

// One round of upkeep: with no agent it disconnects, without a connection it makes one, and
// otherwise it forgets agents that are gone and then retries the subscriptions of waiting threads.
// Connecting takes the whole round; the upkeep starts with the next.
Task<void> CodexDaemon::tick()
{
    const QList<AgentRow> rows = codexRows();
    if (rows.isEmpty()) {
        disconnect();
        co_return;
    }
    if (!m_connection) {
        const Task<void> connecting = connect();
        co_await connecting;
        co_return;
    }
    QSet<ProcessKey> members;
    for (const AgentRow& row : rows)
        members.insert(row.member());
    // Goes over a copy, because withdraw() erases from m_held. An ask whose agent has ended has
    // nobody left to act on its answer.
    for (const Held& entry : std::vector<Held>(m_held))
        if (!members.contains(entry.member))
            withdraw(entry.codex.ask.askId);
    // Ownership ends with the agent's process. Its threads can then be matched anew, by being the
    // only agent left in the folder or by another look at the screens.
    std::erase_if(m_owners, [&](const auto& owner) { return !members.contains(owner.second); });
    for (auto& [thread, told] : m_sharedWaits)
        told.removeIf([&members](const ProcessKey& member) { return !members.contains(member); });
    if (!offering())
        co_return;
    const QDateTime now = m_environment.now();
    // A copy again: subscribe() suspends, and notifications handled meanwhile may add or remove
    // sessions.
    const std::map<QString, Session> sessions = m_sessions;
    for (const auto& [id, session] : sessions) {
        // A thread normally gets its subscription when its wait begins; this catches those where
        // that failed or where offering was off or the agent unknown at the time.
        if (session.state != State::waiting || m_subscribed.contains(id) || !agent(id, std::nullopt))
            continue;
        // After a refusal the thread is left alone until m_environment.retry has passed, so a
        // server that keeps refusing isn't asked on each tick.
        if (const auto failed = m_failed.find(id);
            failed != m_failed.end() && secondsBetween(failed->second, now) < m_environment.retry)
            continue;
        const Task<void> subscribing = subscribe(id);
        co_await subscribing;
    }
}

// Handles one event to its end before taking the next, which keeps the server's order even when a
// handler waits for replies. A handler that waits for something only a later event brings would
// block itself; answers are settled by resolve() for that reason.
Task<void> CodexDaemon::consume()
{
    for (;;) {
        const Task<Event> next = m_events->next();
        const Event event = co_await next;
        // Events of an ended connection may still be queued behind newer ones. They are recognized
        // by their number and dropped.
        if (event.generation != m_generation)
            continue;
        if (event.kind == Event::Kind::closed) {
            // Also raises the generation, so whatever else this connection left in the queue is
            // skipped above.
            disconnect();
            continue;
        }
        // notified() takes references into `event`, which stays in this frame until the handling
        // is over; requested() has copies of its own.
        const Task<void> handling = event.inbound.kind == CodexInbound::Kind::notification
            ? notified(event.inbound.method, event.inbound.params)
            : requested(event.inbound.id, event.inbound.method, event.inbound.params);
        co_await handling;
    }
}

// Settles answers that wait for the server's confirmation. It has its own queue because consume()
// may be held up by a subscription or a read just when an answer is waiting.
Task<void> CodexDaemon::resolve()
{
    for (;;) {
        const Task<Resolution> next = m_resolutions->next();
        const Resolution resolution = co_await next;
        if (resolution.generation != m_generation)
            continue;
        const auto it = m_settling.find(resolution.key);
        // No answer of ours is waiting for this request, so there is nothing to settle here;
        // consume() withdraws the ask when it reaches the same message.
        if (it == m_settling.end())
            continue;
        // Resolved before the phone's answer was sent: the terminal's
        // decision, not the phone's.
        const auto answered = m_answeredAt.find(resolution.key);
        // `at` was taken when the message arrived, so time spent in the queue doesn't count. With
        // the answer sent at 10 s, a resolution that arrived at 9 s gives false and one at 12 s
        // gives true.
        const bool ours = answered != m_answeredAt.end() && resolution.at >= answered->second;
        const TaskCompletion<bool> waiting = it->second;
        // Erased before it completes: answer() goes on from here and tests m_settling to see
        // whether a newer answer to the same request is waiting.
        m_settling.erase(it);
        waiting.complete(ours);
    }
}

QList<AgentRow> CodexDaemon::codexRows() const
{
    QList<AgentRow> rows;
    for (const AgentRow& row : m_agents())
        if (row.kind == AgentKind::codex && row.host() != desktopHost)
            rows.append(row);
    return rows;
}

// Without a connection the reply is the same kind of failure a closed connection gives, so callers
// need one check only. The parameters are references and must stay valid until the request has
// been made.
Task<CodexRPC::Response> CodexDaemon::call(const QString& method, const JSONValue& params)
{
    if (!m_connection)
        co_return CodexRPC::Failure::closed();
    const Task<CodexRPC::Response> answer = awaitFuture(m_connection->request(method, params), this);
    co_return co_await answer;
}

Task<void> CodexDaemon::connect()
{
    // One attempt at a time, and none where no socket exists: without a running server a tick
    // costs a look at the file system.
    if (m_connecting || !m_environment.exists(m_environment.socket))
        co_return;
    // From here each way out has to clear this flag, or no later tick would connect again.
    m_connecting = true;
    // The attempt's number marks each event it will deliver. It is raised before the callbacks
    // exist, so nothing of an earlier connection can carry it.
    const quint64 attempt = ++m_generation;

    // These run on the connection's thread and touch only the two queues.
    InboundCallback inbound = [events = m_events, resolutions = m_resolutions, attempt](CodexInbound message) {
        // A resolution goes to both queues: at once to resolve(), which may have an answer
        // waiting, and in the server's order to consume(), which ends the wait and withdraws the
        // ask.
        if (message.kind == CodexInbound::Kind::notification
            && message.method == QLatin1String("serverRequest/resolved")) {
            const std::optional<QString> thread = message.params.stringMember(QStringLiteral("threadId"));
            const std::optional<JSONValue> request = message.params[QStringLiteral("requestId")];
            if (thread && request)
                resolutions->push({attempt, key(*thread, *request), std::chrono::steady_clock::now()});
        }
        events->push({Event::Kind::inbound, attempt, std::move(message)});
    };
    CloseCallback closed = [events = m_events, attempt] { events->push({Event::Kind::closed, attempt, {}}); };

    // The captured queues are shared, so the callbacks may still run after this object is gone;
    // the wait itself ends with the object.
    const Task<std::shared_ptr<CodexRPC>> connecting
        = within(this, m_environment.connect(m_environment.socket, std::move(inbound), std::move(closed)));
    const std::shared_ptr<CodexRPC> connection = co_await connecting;
    if (!connection) {
        m_connecting = false;
        co_return;
    }
    // stop() or the loss of the last agent may have come while the socket was opening. The fresh
    // connection then belongs to nobody and is closed, not stored.
    if (m_generation != attempt || codexRows().isEmpty()) {
        connection->close();
        m_connecting = false;
        co_return;
    }
    m_connection = connection;

    // A server that answers slowly or not at all must not hold the tick loop
    // here: the listing starts nothing new once its time is up.
    const QDateTime until = m_environment.now().addMSecs(
        std::chrono::duration_cast<std::chrono::milliseconds>(m_environment.listing).count());
    JSONValue params = JSONValue::Object {};
    // Two bounds apply, a number of pages and a deadline, since a server could keep handing out
    // cursors. Threads not reached are read once a notification names them.
    for (int page = 1; page <= maxPages && m_environment.now() < until; ++page) {
        const Task<CodexRPC::Response> listing = call(QStringLiteral("thread/loaded/list"), params);
        const CodexRPC::Response response = co_await listing;
        if (m_generation != attempt || !std::holds_alternative<JSONValue>(response))
            break;
        const JSONValue& result = std::get<JSONValue>(response);
        // The readers take ids from one shared queue, so a slow reply holds up one reader while
        // the others go on with the rest of the page.
        auto ids = std::make_shared<std::deque<QString>>();
        if (const std::optional<JSONValue> data = result[QStringLiteral("data")]; data && data->isArray())
            for (const JSONValue& element : *data->arrayValue())
                if (const std::optional<QString> id = element.stringValue())
                    ids->push_back(*id);
        const std::optional<JSONValue> cursor = result[QStringLiteral("nextCursor")];
        std::vector<Task<void>> readers;
        for (int i = 0; i < readsAtOnce; ++i)
            readers.push_back(readListed(attempt, ids, until));
        // All readers are awaited before the next page is asked for, which keeps the number of
        // reads in flight at readsAtOnce.
        for (const Task<void>& reader : readers) {
            const Task<void> reading = reader;
            co_await reading;
        }
        if (m_generation != attempt)
            break;
        // A missing or null cursor marks the last page; otherwise it is sent back as received,
        // whatever its type.
        if (!cursor || cursor->isNull())
            break;
        params = JSONValue::Object {{QStringLiteral("cursor"), *cursor}};
    }
    if (m_generation == attempt && m_environment.now() >= until)
        qCDebug(lcCodex, "The Codex app server's threads were not all read in time; the rest are read when they change");
    m_connecting = false;
}

// One of several readers that empty `ids` together. An id is taken out before the first wait, so
// no two readers get the same one, and the deadline is looked at before each id but doesn't cut
// off a read under way.
Task<void> CodexDaemon::readListed(quint64 attempt, std::shared_ptr<std::deque<QString>> ids, QDateTime until)
{
    while (!ids->empty() && m_generation == attempt && m_environment.now() < until) {
        const QString id = ids->front();
        ids->pop_front();
        if (m_sessions.contains(id))
            continue;
        const Task<std::optional<Session>> reading = readSession(id);
        const std::optional<Session> read = co_await reading;
        // If a status change for the thread arrived during the read, notified() applies that newer
        // state, and the one read here must not be applied over it. The missing `from` tells
        // apply() that the thread is first heard of.
        if (read && m_generation == attempt && !m_noticed.contains(id)) {
            const Task<void> applying = apply(id, std::nullopt, read->state.value_or(State::other), std::nullopt);
            co_await applying;
        }
    }
}

// Forgets everything learned from the connection. The owners and the turns that asked are kept, so
// threads found again after a reconnect go to the same agents. It may be called without a
// connection, and then still invalidates an attempt in progress.
void CodexDaemon::disconnect()
{
    // Raised first, so that a coroutine resumed by anything below already finds its number
    // outdated.
    ++m_generation;
    if (const std::shared_ptr<CodexRPC> connection = std::exchange(m_connection, nullptr))
        connection->close();
    m_sessions.clear();
    m_noticed.clear();
    m_reads.clear();
    m_subscribed.clear();
    m_subscribing.clear();
    m_failed.clear();
    m_files.clear();
    m_sharedWaits.clear();
    m_stretches.clear();
    m_lastingStretches.clear();
    // The list is emptied before the agents are told, so current() and holds() agree with the news
    // if a listener asks them right away.
    const std::vector<Held> held = std::exchange(m_held, {});
    for (const Held& entry : held)
        onAskChange(entry.member, std::nullopt);
    const auto settling = std::exchange(m_settling, {});
    m_answeredAt.clear();
    // Answers still waiting can't be confirmed any more; answer() reports them as stale.
    for (const auto& [key, waiting] : settling)
        waiting.complete(false);
}

// Gives a thread's record from the cache, from a read already under way, or from the server, in
// that order. It returns nothing when the server gives no thread or the connection changed during
// the wait. `id` is a reference and must outlive the task.
Task<std::optional<CodexDaemon::Session>> CodexDaemon::readSession(const QString& id)
{
    if (const auto known = m_sessions.find(id); known != m_sessions.end())
        co_return known->second;
    if (const auto reading = m_reads.find(id); reading != m_reads.end()) {
        const Task<std::optional<Session>> shared = reading->second;
        co_return co_await shared;
    }
    if (!m_connection)
        co_return std::nullopt;
    const quint64 noted = m_generation;
    const Task<std::optional<Session>> read = fetchSession(id);
    // Stored before the wait, so a second caller for the same thread joins this read instead of
    // sending another.
    m_reads.insert_or_assign(id, read);
    const std::optional<Session> result = co_await read;
    // After a reconnect the entry may be another read for the same thread; only the task started
    // here is removed.
    if (const auto reading = m_reads.find(id); reading != m_reads.end() && reading->second.sameAs(read))
        m_reads.erase(reading);
    if (m_generation != noted || !result)
        co_return std::nullopt;
    // A "thread/started" may have stored a record meanwhile. try_emplace keeps that one and
    // returns it.
    co_return m_sessions.try_emplace(id, *result).first->second;
}

Task<std::optional<CodexDaemon::Session>> CodexDaemon::fetchSession(QString id)
{
    // Built before the wait: a braced list must not live across it.
    const JSONValue params = JSONValue::Object {{QStringLiteral("threadId"), id}};
    const Task<CodexRPC::Response> reading = call(QStringLiteral("thread/read"), params);
    const CodexRPC::Response response = co_await reading;
    const JSONValue* result = std::get_if<JSONValue>(&response);
    const std::optional<JSONValue> thread = result ? (*result)[QStringLiteral("thread")] : std::nullopt;
    if (!thread)
        co_return std::nullopt;
    co_return session(*thread);
}

// Brings the records up to date with one notification. The references must stay valid until the
// task ends, which consume() sees to. Methods without a branch here are ignored.
Task<void> CodexDaemon::notified(const QString& method, const JSONValue& params)
{
    if (method == QLatin1String("thread/started")) {
        const std::optional<JSONValue> thread = params[QStringLiteral("thread")];
        if (const std::optional<QString> id = thread ? thread->stringMember(QStringLiteral("id")) : std::nullopt)
            m_sessions.insert_or_assign(*id, session(*thread));
        co_return;
    }
    const std::optional<QString> id = params.stringMember(QStringLiteral("threadId"));
    if (!id)
        co_return;
    if (method == QLatin1String("thread/status/changed")) {
        // Set before the read below, so that a listing reader returning meanwhile leaves this
        // thread alone.
        m_noticed.insert(*id);
        const auto known = m_sessions.find(*id);
        // Taken before readSession(), which may store a record that already has the new status;
        // comparing with that would hide the change. An unknown thread gives no old state, which
        // means first heard of.
        const std::optional<State> old = known == m_sessions.end() ? std::nullopt : known->second.state;
        const Task<std::optional<Session>> reading = readSession(*id);
        if (!co_await reading)
            co_return;
        // The notification's status counts, not the one just read, which may already be a later
        // one whose own notification is still to come.
        const State now = state(params[QStringLiteral("status")]);
        if (const auto record = m_sessions.find(*id); record != m_sessions.end())
            record->second.state = now;
        const Task<void> applying = apply(*id, old, now, std::nullopt);
        co_await applying;
    } else if (method == QLatin1String("thread/closed")) {
        const auto known = m_sessions.find(*id);
        if (known == m_sessions.end())
            co_return;
        // The record leaves the map before apply() runs, so a copy goes along as `known`; without
        // it the thread could no longer be matched to its agent.
        const Session removed = known->second;
        m_sessions.erase(known);
        // Only a wait has to be ended by the close. Ownership and the other marks go after
        // apply(), which still needs them to find the agent and the wait's sign.
        if (removed.state == State::waiting) {
            const Task<void> applying = apply(*id, State::waiting, State::other, removed);
            co_await applying;
        }
        m_subscribed.erase(*id);
        m_stretches.erase(*id);
        m_lastingStretches.erase(*id);
        m_askedInTurn.erase(*id);
        m_owners.erase(*id);
        forgetFiles(*id);
    } else if (method == QLatin1String("serverRequest/resolved")) {
        const std::optional<JSONValue> request = params[QStringLiteral("requestId")];
        if (!request)
            co_return;
        // An answer waiting for this is settled by resolve(), which knows
        // whether the resolution came before the answer went out.
        const QString resolved = key(*id, *request);
        // Reported for each request, held here or not, so a wait ends on the agent also when the
        // terminal answered.
        for (const AgentRow& row : requestRows(*id))
            onWaitOver(row, requestSign(*id, *request));
        const auto entry = std::find_if(m_held.begin(), m_held.end(),
            [&](const Held& held) { return key(held.codex.threadId, held.codex.requestId) == resolved; });
        if (entry != m_held.end())
            withdraw(entry->codex.ask.askId);
    } else if (method == QLatin1String("item/started")) {
        // Paths are needed only for requests that reach this client, and forgetFiles() clears them
        // when the thread is no longer followed.
        if (m_subscribed.contains(*id))
            note(params[QStringLiteral("item")], *id);
    }
}

// Registers a wait for the resolution of `key` and returns whether it came after our answer. The
// part up to the wait runs within the call itself, which answer() relies on when it looks the
// entry up right afterwards.
Task<bool> CodexDaemon::settled(QString key)
{
    // A newer answer to the same request ends the earlier one's wait.
    if (const auto earlier = m_settling.find(key); earlier != m_settling.end()) {
        const TaskCompletion<bool> replaced = earlier->second;
        m_settling.erase(earlier);
        replaced.complete(false);
    }
    // Only the map holds the completion: when the daemon goes, the wait is
    // abandoned with it.
    const Task<bool> resolution = m_settling.insert_or_assign(key, TaskCompletion<bool>()).first->second.task();
    co_return co_await resolution;
}

// Turns a thread's change of state into what its agent is told. `from` is empty for a thread first
// heard of, and `known` replaces the record of one already removed. It settles the wait's
// bookkeeping first, then finds the agent, then derives the change; with several possible agents
// it hands over to lookForOwner() or lookForTurn().
Task<void> CodexDaemon::apply(QString id, std::optional<State> from, State to, std::optional<Session> known)
{
    if (from && *from == to)
        co_return;
    // The thread's wait as it begins, or the one that ends.
    if (to == State::waiting) {
        // Each wait gets a new number, so two waits of one thread have different signs: waiting,
        // active, waiting again gives, say, 1 and 2.
        m_stretches.insert_or_assign(id, ++m_lastStretch);
        m_lastingStretches.erase(id);
    }
    // Taken before anything is cleared. When a wait ends, the stretch still in the map is its own,
    // so the agents are told the end of exactly the wait they were shown.
    const WaitSign sign = waitSign(id);
    // The agents the thread's wait was shown on, when it was shown on each
    // of its folder.
    std::optional<QSet<ProcessKey>> sharedWith;
    if (to != State::waiting) {
        if (auto shared = m_sharedWaits.extract(id))
            sharedWith = std::move(shared.mapped());
        // The order counts: maybeUnsubscribe() keeps a thread for which an ask is still held, so
        // the asks have to go first.
        withdrawThread(id);
        maybeUnsubscribe(id);
    }
    const Match matched = match(id, known);
    const AgentRow* row = std::get_if<AgentRow>(&matched);
    if (!row) {
        const Unmatched& reason = std::get<Unmatched>(matched);
        // Several agents share the folder. A wait starts a search for the owner, the end of a
        // shared wait is told to those who saw it, and a top-level turn that begins starts a
        // search by its running display. A search already under way for the thread isn't doubled.
        if (reason.kind == Unmatched::Kind::agents && reason.count > 1) {
            if (to == State::waiting && !m_looking.contains(id))
                lookForOwner(id);
            else if (to != State::waiting && sharedWith)
                tellSharedOver(*sharedWith, folderAgents(id, known), sign);
            else if (to == State::active && from != State::waiting && lineage(id, known).size() == 1
                && !m_lookingForTurn.contains(id))
                lookForTurn(id, !from);
            co_return;
        }
        if (to == State::waiting)
            qCDebug(lcCodex, "A Codex session waits for no listed agent: %s", qUtf8Printable(reason.description()));
        co_return;
    }
    std::optional<Session> record = known;
    if (!record)
        if (const auto it = m_sessions.find(id); it != m_sessions.end())
            record = it->second;
    // A sub-thread's start and end are part of its parent's turn, so only top-level threads may
    // start or stop an agent's work.
    const bool topLevel = !record || !record->parent;
    if (!from && topLevel && (to == State::active || to == State::waiting)) {
        // First heard of while under way, as at connect: a turn that an
        // earlier run of Pomarel followed may go on here. The server says
        // when it began; the monitor decides whether it is that turn.
        const quint64 noted = m_generation;
        const Task<bool> takingUp
            = takeUpTurn(id, *row, to == State::waiting, [this, noted] { return m_generation == noted; });
        // False means that the connection changed during the read; nothing of this change may be
        // reported then.
        if (!co_await takingUp)
            co_return;
    }
    const bool wasWaiting = from == State::waiting;
    const bool wasWorking = from == State::active || wasWaiting;
    std::optional<Change> change;
    // Some cases: waiting to active is progress, idle to active a start, active to idle a stop. A
    // sub-thread that goes from waiting to idle is progress, as its parent's turn goes on, and one
    // that goes from active to idle reports nothing.
    switch (to) {
    case State::active:
        if (wasWaiting)
            change = Change::progress;
        else if (topLevel)
            change = Change::start;
        break;
    case State::idle:
    case State::other:
        if (topLevel && wasWorking)
            change = Change::stop;
        else if (!topLevel && wasWaiting)
            change = Change::progress;
        break;
    case State::waiting:
        // Remembered beyond the wait, so that the end of the turn can be checked for an
        // interruption below.
        m_askedInTurn.insert(id);
        if (offering()) {
            // Followed first, so that its requests reach this client; told
            // only if it still waits a moment after.
            const Task<void> subscribing = subscribe(id);
            co_await subscribing;
            // Not awaited: it sleeps before it tells, and consume() must go on meanwhile to
            // receive the request itself.
            confirmWait(id);
            co_return;
        }
        qCDebug(lcCodex, "A Codex session waits; no phone may answer, so what it asks stays the terminal's");
        tellWaiting(*row, id);
        // Followed all the same, without holding up what the server says
        // next: what it asks then reaches this client, which tells the
        // wait's requests by their ids, though the terminal answers them.
        subscribe(id);
        co_return;
    }
    // A new turn begins with no question asked, so an earlier turn's mark can't make its end look
    // like an interruption.
    if (change == Change::start)
        m_askedInTurn.erase(id);
    // Meant for the sequence waiting, active, idle; going straight from waiting to idle stays a
    // plain stop. The erase comes last in the test, so the mark is used up only when the rest
    // holds.
    if (change == Change::stop && to == State::idle && wasWorking && !wasWaiting && m_askedInTurn.erase(id)) {
        // It asked during this turn and went on: the turn may have ended
        // because the terminal declined and stopped it there.
        const Task<std::optional<JSONValue>> ending = lastTurn(id);
        const std::optional<JSONValue> turn = co_await ending;
        if (turn && turn->stringMember(QStringLiteral("status")) == QLatin1String("interrupted"))
            change = Change::interrupted;
    }
    // The sign goes along only with progress, where it names the wait that is over. A start or
    // stop concerns the whole turn.
    if (change)
        onChange(*row, *change, change == Change::progress ? std::optional(sign) : std::nullopt);
}

// Asks the server afresh for the thread with its turns and returns the last in the list. A failed
// request, a missing member and an empty list all give nothing.
Task<std::optional<JSONValue>> CodexDaemon::lastTurn(QString id)
{
    // Built before the wait: a braced list must not live across it.
    const JSONValue params
        = JSONValue::Object {{QStringLiteral("threadId"), id}, {QStringLiteral("includeTurns"), JSONValue(true)}};
    const Task<CodexRPC::Response> reading = call(QStringLiteral("thread/read"), params);
    const CodexRPC::Response response = co_await reading;
    const JSONValue* result = std::get_if<JSONValue>(&response);
    const std::optional<JSONValue> thread = result ? (*result)[QStringLiteral("thread")] : std::nullopt;
    const std::optional<JSONValue> turns = thread ? (*thread)[QStringLiteral("turns")] : std::nullopt;
    if (!turns || !turns->isArray() || turns->arrayValue()->empty())
        co_return std::nullopt;
    co_return turns->arrayValue()->back();
}

// Reports a turn already under way together with the time it began. The result says only whether
// `holds` was still true after the read: a thread with no turn in progress gives true without a
// report, and on false the caller must stop.
Task<bool> CodexDaemon::takeUpTurn(QString id, AgentRow row, bool waiting, std::function<bool()> holds)
{
    const Task<std::optional<JSONValue>> reading = lastTurn(id);
    const std::optional<JSONValue> turn = co_await reading;
    if (!holds())
        co_return false;
    if (const std::optional<QDateTime> since = underWaySince(turn))
        onUnderWay(row, UnderWay {*since, waiting, id});
    co_return true;
}

// Estimates when the present wait began: the latest completion among the turn's items, or the
// turn's start if none is later. With a start at 100 s and items done at 99000, 101500 and 103250
// ms the result is 103.25 s.
Task<std::optional<QDateTime>> CodexDaemon::stretchSince(QString id)
{
    const Task<std::optional<JSONValue>> reading = lastTurn(id);
    const std::optional<JSONValue> turn = co_await reading;
    std::optional<QDateTime> since = underWaySince(turn);
    if (!since)
        co_return std::nullopt;
    // The item a wait is for is listed once it is answered: the last one
    // done came before the wait.
    const std::optional<JSONValue> items = (*turn)[QStringLiteral("items")];
    if (items && items->isArray()) {
        for (const JSONValue& item : *items->arrayValue()) {
            const std::optional<JSONValue> done = item[QStringLiteral("completedAtMs")];
            const std::optional<qint64> ms = done ? done->intValue() : std::nullopt;
            if (ms && *ms > since->toMSecsSinceEpoch())
                since = QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
        }
    }
    co_return since;
}

// Tells a wait only if it lasts. The pause gives the request itself time to arrive as an ask, and
// a wait answered within it is not reported. State and agent are looked up again afterwards, as
// both may have changed.
Task<void> CodexDaemon::confirmWait(QString id)
{
    const Task<void> pause = within(this, m_environment.sleep(m_environment.askFirst));
    co_await pause;
    const auto record = m_sessions.find(id);
    if (record == m_sessions.end() || record->second.state != State::waiting)
        co_return;
    if (const std::optional<AgentRow> row = agent(id, std::nullopt))
        tellWaiting(*row, id);
}

void CodexDaemon::tellWaiting(const AgentRow& row, const QString& id)
{
    onChange(row, Change::waiting, waitSign(id));
}

void CodexDaemon::tellShared(const QString& id)
{
    // The server doesn't say which client opened a thread: where no screen
    // told it either, a wait is shown on each agent that may own it rather
    // than on none. Its requests stay with the terminals, since the phone
    // can't be told whose they are.
    const QList<AgentRow> rows = folderAgents(id, std::nullopt);
    // The entry records who is told. requestRows() and the end of the wait in apply() go by it, so
    // an agent listed later isn't told the end of a wait it never saw.
    QSet<ProcessKey>& told = m_sharedWaits[id];
    qCInfo(lcCodex,
        "A Codex session waits in a folder where %d Codex agents are listed, and which of them it belongs to can't be "
        "told; the wait is shown on each of them",
        int(rows.size()));
    // One sign for all of them, so that tellSharedOver() can end this wait everywhere by the same
    // name.
    const WaitSign sign = waitSign(id);
    for (const AgentRow& each : rows) {
        told.insert(each.member());
        onChange(each, Change::sharedWaiting, sign);
    }
}

void CodexDaemon::tellSharedOver(const QSet<ProcessKey>& told, const QList<AgentRow>& rows, const WaitSign& sign)
{
    // The sign ends this thread's wait only: an agent that carries another
    // still waits, since one of the waits shown on it may be its own.
    for (const AgentRow& each : rows)
        if (told.contains(each.member()))
            onChange(each, Change::sharedWaitOver, sign);
}

// The agents to tell about a thread's requests: its one agent if that is known, else those its
// shared wait was shown on, else none. Agents no longer listed in the folder drop out.
QList<AgentRow> CodexDaemon::requestRows(const QString& id) const
{
    if (const std::optional<AgentRow> row = agent(id, std::nullopt))
        return {*row};
    const auto shared = m_sharedWaits.find(id);
    if (shared == m_sharedWaits.end())
        return {};
    QList<AgentRow> rows;
    for (const AgentRow& each : folderAgents(id, std::nullopt))
        if (shared->second.contains(each.member()))
            rows.append(each);
    return rows;
}

// The name under which a wait is begun and ended. A lasting sign, if one was made, takes
// precedence over the running number, and a thread without a stretch gets number 0. Begin and end
// must come out the same, so the maps may change only between waits or before the first telling.
WaitSign CodexDaemon::waitSign(const QString& id) const
{
    if (const auto lasting = m_lastingStretches.find(id); lasting != m_lastingStretches.end())
        return lasting->second;
    const auto stretch = m_stretches.find(id);
    return WaitSign::serverThread(id, stretch == m_stretches.end() ? 0 : stretch->second);
}

// `holds` and `passedOver` may refer to locals of the caller, which must therefore await this
// task. `holds` is asked before each look and after each pause, so the search stops soon after the
// thread's state changes.
Task<std::optional<AgentRow>> CodexDaemon::oneScreenShowing(QString id, CodexScreenAttribution::Sign sign,
    std::function<bool()> holds, std::function<QSet<ProcessKey>()> passedOver)
{
    // What a terminal draws may come a moment after the server's word, so
    // the screens are looked at a few times, until the same one alone shows
    // the sign twice in a row.
    CodexScreenAttribution attribution(sign);
    for (int look = 0; look < ownerLooks && holds(); ++look) {
        if (look > 0) {
            const Task<void> pause = within(this, m_environment.sleep(m_environment.lookAgain));
            co_await pause;
            if (!holds())
                break;
        }
        // Worked out anew for each look, since other threads may have gained or lost an owner
        // during the pause.
        const QSet<ProcessKey> passed = passedOver();
        const QList<AgentRow> listed = m_agents();
        QList<CodexScreenAttribution::Seen> seen;
        for (const AgentRow& candidate : folderAgents(id, std::nullopt)) {
            if (passed.contains(candidate.member()) || !m_environment.screen)
                continue;
            const Task<std::optional<QString>> reading = within(this, m_environment.screen(candidate, listed));
            std::optional<QString> screen = co_await reading;
            // A screen that couldn't be read is recorded too, without text, so the evaluation
            // knows that this agent was not ruled out.
            seen.append({candidate.member(), std::move(screen)});
        }
        attribution.look(seen);
        if (!attribution.worthAnotherLook())
            break;
    }
    // The screen belonged to an agent at the time of the look; it is returned only if that agent
    // is still listed in the folder.
    if (const std::optional<ProcessKey> tied = attribution.tied())
        for (const AgentRow& candidate : folderAgents(id, std::nullopt))
            if (candidate.member() == *tied)
                co_return candidate;
    co_return std::nullopt;
}

// The agents already taken by other threads in one of `states`. Threads of the same tree don't
// count, since a parent and its sub-threads run in one terminal and share an owner.
QSet<ProcessKey> CodexDaemon::tiedElsewhere(const QString& id, const std::set<State>& states) const
{
    const QStringList chain = lineage(id, std::nullopt);
    QSet<ProcessKey> members;
    for (const auto& [other, session] : m_sessions) {
        if (other == id || !session.state || !states.contains(*session.state))
            continue;
        const QStringList otherChain = lineage(other, std::nullopt);
        // Trees are compared by their root, the last of the chain. A thread whose chain can't be
        // followed to a root is left out, as owners are kept by root.
        if (otherChain.isEmpty() || (!chain.isEmpty() && otherChain.last() == chain.last()))
            continue;
        if (const auto owner = m_owners.find(otherChain.last()); owner != m_owners.end())
            members.insert(owner->second);
    }
    return members;
}

void CodexDaemon::takeOverOwners(const std::map<QString, ProcessKey>& owners)
{
    // An owner already known here stays; the given ones only fill gaps.
    for (const auto& [thread, member] : owners)
        m_owners.try_emplace(thread, member);
}

// Runs by itself while a thread of a folder with several agents waits. It ends in one of three
// ways: the wait is over and nothing is told, an agent is found and treated as in apply(), or none
// is found and the wait is shown on all of them.
Task<void> CodexDaemon::lookForOwner(QString id)
{
    // A terminal draws the approval of the thread it runs, and only that
    // terminal does: the one screen of the folder that shows a Codex approval
    // tells whose the thread is. A screen that shows the approval of another
    // waiting thread, already told, is not asked.
    m_looking.insert(id);
    const quint64 noted = m_generation;
    const auto waits = [this, &id, noted] {
        const auto record = m_sessions.find(id);
        return m_generation == noted && record != m_sessions.end() && record->second.state == State::waiting;
    };
    // Stops looking also when the thread has gained an owner by other means, for instance through
    // its parent's turn.
    const auto unowned = [this, &id, &waits] { return waits() && !ownerOf(id, std::nullopt); };
    const Task<std::optional<AgentRow>> looking = oneScreenShowing(id, CodexScreenAttribution::Sign::approval,
        unowned, [this, id] { return tiedElsewhere(id, {State::waiting}); });
    const std::optional<AgentRow> owner = co_await looking;
    m_looking.erase(id);
    if (!waits())
        co_return;
    const QStringList chain = lineage(id, std::nullopt);
    const bool told = owner && !chain.isEmpty();
    if (told)
        m_owners.insert_or_assign(chain.last(), owner->member());
    // Told, or alone in the folder now that the others left meanwhile.
    const std::optional<AgentRow> row = agent(id, std::nullopt);
    if (!row) {
        // Shown on each agent, the wait is known by the server's moment, so
        // that the next copy of this program knows it again.
        // (A stretch that ended and another that began meanwhile is the
        // next look's.)
        const auto stretch = [this, &id] {
            const auto found = m_stretches.find(id);
            return found == m_stretches.end() ? 0 : found->second;
        };
        // The read below suspends. A thread that went on and waits again meanwhile passes waits(),
        // so only the stretch number shows that this result belongs to the earlier wait.
        const quint64 looked = stretch();
        const Task<std::optional<QDateTime>> reading = stretchSince(id);
        const std::optional<QDateTime> since = co_await reading;
        if (!waits() || stretch() != looked)
            co_return;
        // Has to be set before tellShared(), which takes the wait's sign from it.
        if (since)
            m_lastingStretches.insert_or_assign(id, WaitSign::serverStretchSince(id, *since));
        tellShared(id);
        co_return;
    }
    if (told)
        qCInfo(lcCodex,
            "A Codex session's approval shows on the terminal of one of the %d Codex agents of its folder; the "
            "session is that agent's from now on",
            int(folderAgents(id, std::nullopt).size()));
    m_askedInTurn.insert(id);
    // A status change seen on this connection, or a sub-thread, leads to the other branch, where
    // the work simply starts now.
    if (!m_noticed.contains(id) && chain.size() == 1) {
        // Listed at connect while it waits, as after a restart of Pomarel:
        // the turn an earlier run followed may go on here, and the server
        // says when it began.
        const Task<bool> takingUp = takeUpTurn(id, *row, true, waits);
        if (!co_await takingUp)
            co_return;
    } else {
        // Its turn was nobody's until now: it is this agent's work from here.
        onChange(*row, Change::start, std::nullopt);
    }
    // The same two ways as for a wait in apply(): with phones allowed to answer, subscribe and
    // tell after the grace period; otherwise tell at once and subscribe alongside.
    if (offering()) {
        const Task<void> subscribing = subscribe(id);
        co_await subscribing;
        confirmWait(id);
        co_return;
    }
    tellWaiting(*row, id);
    subscribe(id);
}

Task<void> CodexDaemon::lookForTurn(QString id, bool firstHeard)
{
    // A terminal draws the turn of the thread it runs while the turn goes on,
    // and only that terminal does: the one screen of the folder that shows a
    // running turn tells whose the thread is. A terminal whose own session is
    // under way runs no other, so its screen is not asked.
    m_lookingForTurn.insert(id);
    const quint64 noted = m_generation;
    const auto active = [this, &id, noted] {
        const auto record = m_sessions.find(id);
        return m_generation == noted && record != m_sessions.end() && record->second.state == State::active;
    };
    const auto runs = [this, &id, &active] { return active() && !ownerOf(id, std::nullopt); };
    const Task<std::optional<AgentRow>> looking = oneScreenShowing(id, CodexScreenAttribution::Sign::turnRunning,
        runs, [this, id] { return tiedElsewhere(id, {State::active, State::waiting}); });
    const std::optional<AgentRow> owner = co_await looking;
    m_lookingForTurn.erase(id);
    // The owner is stored under `id` itself, which is right only for a root, so a chain of exactly
    // one is required again after the wait. runs() also rejects a thread that found an owner
    // meanwhile.
    if (!owner || !runs() || lineage(id, std::nullopt).size() != 1)
        co_return;
    m_owners.insert_or_assign(id, owner->member());
    const std::optional<AgentRow> row = agent(id, std::nullopt);
    // The agent may have vanished since its screen was read; the owner entry is then removed by a
    // later tick().
    if (!row)
        co_return;
    qCInfo(lcCodex,
        "A Codex session's turn shows on the terminal of one of the %d Codex agents of its folder; the session is that "
        "agent's from now on",
        int(folderAgents(id, std::nullopt).size()));
    m_askedInTurn.erase(id);
    if (firstHeard) {
        // Under way when first heard of, as at connect: the turn an earlier
        // run of Pomarel followed may go on here, and the server says when
        // it began.
        const Task<bool> takingUp = takeUpTurn(id, *row, false, active);
        if (!co_await takingUp)
            co_return;
    }
    onChange(*row, Change::start, std::nullopt);
}

// Subscribes to a thread at most once at a time; a second caller waits for the first. It returns
// without a result, so callers that care look in m_subscribed, which follow() fills on success.
Task<void> CodexDaemon::subscribe(QString id)
{
    if (const auto running = m_subscribing.find(id); running != m_subscribing.end()) {
        const Task<void> shared = running->second;
        co_await shared;
        co_return;
    }
    if (m_subscribed.contains(id) || !m_connection)
        co_return;
    const Task<void> following = follow(id, m_generation);
    // follow() may finish without ever waiting. Storing a finished task would leave later callers
    // with nothing to wait for, so only a running one is shared.
    if (!following.isDone())
        m_subscribing.insert_or_assign(id, following);
    co_await following;
    if (const auto running = m_subscribing.find(id); running != m_subscribing.end() && running->second.sameAs(following))
        m_subscribing.erase(running);
    // If the wait ended while the subscription was under way, apply() found nothing to unsubscribe
    // yet. This second look drops a subscription nobody needs any more.
    maybeUnsubscribe(id);
}

// Resumes the thread so that its requests reach this client. The reply is asked to include the
// last turn with full items, because an edit that awaits approval may have started before the
// subscription, and its paths would otherwise be unknown.
Task<void> CodexDaemon::follow(QString id, quint64 noted)
{
    const JSONValue params = JSONValue::Object {
        {QStringLiteral("threadId"), id},
        {QStringLiteral("excludeTurns"), true},
        {QStringLiteral("initialTurnsPage"),
            JSONValue::Object {{QStringLiteral("limit"), 1}, {QStringLiteral("itemsView"), QStringLiteral("full")}}},
    };
    const Task<CodexRPC::Response> resuming = call(QStringLiteral("thread/resume"), params);
    const CodexRPC::Response response = co_await resuming;
    // A reply of an ended connection must not mark the thread as followed or failed on the next
    // one.
    if (m_generation != noted)
        co_return;
    const JSONValue* result = std::get_if<JSONValue>(&response);
    if (!result) {
        qCDebug(lcCodex, "Codex's server didn't let Pomarel follow a waiting session; tried again later");
        // tick() reads this time and leaves the thread alone until the retry interval has passed.
        m_failed.insert_or_assign(id, m_environment.now());
        co_return;
    }
    m_failed.erase(id);
    m_subscribed.insert(id);
    const std::optional<JSONValue> page = (*result)[QStringLiteral("initialTurnsPage")];
    const std::optional<JSONValue> turns = page ? (*page)[QStringLiteral("data")] : std::nullopt;
    if (!turns || !turns->isArray())
        co_return;
    for (const JSONValue& turn : *turns->arrayValue()) {
        const std::optional<JSONValue> items = turn[QStringLiteral("items")];
        if (!items || !items->isArray())
            continue;
        for (const JSONValue& item : *items->arrayValue())
            note(item, id);
    }
}

// Ends a subscription once nothing needs it: the thread no longer waits and no ask of it is held.
// Callers invoke it after each change of either, in any order, and it does nothing while one of
// them still holds.
void CodexDaemon::maybeUnsubscribe(const QString& id)
{
    if (!m_subscribed.contains(id))
        return;
    if (const auto record = m_sessions.find(id); record != m_sessions.end() && record->second.state == State::waiting)
        return;
    if (std::any_of(m_held.begin(), m_held.end(), [&](const Held& entry) { return entry.codex.threadId == id; }))
        return;
    unsubscribe(id);
}

void CodexDaemon::unsubscribe(const QString& id)
{
    // Erasing first makes a repeated call harmless: it finds nothing and sends no second request.
    // The server's reply is not waited for.
    if (!m_subscribed.erase(id))
        return;
    forgetFiles(id);
    if (m_connection)
        m_connection->request(QStringLiteral("thread/unsubscribe"), JSONValue::Object {{QStringLiteral("threadId"), id}});
}

void CodexDaemon::forgetFiles(const QString& id)
{
    // The "#" ends the thread id, so clearing "ab" leaves the files of "abc" alone. This rests on
    // the ids made by key() starting with the thread id and that sign.
    const QString prefix = id + QLatin1Char('#');
    for (auto it = m_files.begin(); it != m_files.end();)
        it = it->first.startsWith(prefix) ? m_files.erase(it) : std::next(it);
}

void CodexDaemon::note(const std::optional<JSONValue>& item, const QString& id)
{
    if (!item || item->stringMember(QStringLiteral("type")) != QLatin1String("fileChange"))
        return;
    const std::optional<QString> itemId = item->stringMember(QStringLiteral("id"));
    const std::optional<JSONValue> changes = (*item)[QStringLiteral("changes")];
    if (!itemId || !changes || !changes->isArray() || changes->arrayValue()->empty())
        return;
    QStringList paths;
    for (const JSONValue& change : *changes->arrayValue()) {
        const std::optional<QString> path = change.stringMember(QStringLiteral("path"));
        // A change without a path discards the whole item. A shorter list would let the user
        // approve an edit without seeing all its files; with none recorded, CodexAsk::read()
        // refuses the request.
        if (!path)
            return;
        paths.append(*path);
    }
    // Stored under the same key() that requested() builds from "itemId". A later report of the
    // same item replaces the earlier list.
    m_files.insert_or_assign(key(id, JSONValue(*itemId)), paths);
}

void CodexDaemon::withdraw(const QString& askId)
{
    const auto entry = std::find_if(
        m_held.begin(), m_held.end(), [&](const Held& held) { return held.codex.ask.askId == askId; });
    if (entry == m_held.end())
        return;
    // Copied before the erase, which ends the entry. The same goes for `askId`: notified() passes
    // a reference into the entry itself, so it can't be read after that either.
    const ProcessKey member = entry->member;
    m_held.erase(entry);
    onAskChange(member, std::nullopt);
}

void CodexDaemon::withdrawThread(const QString& id)
{
    // Goes over a copy, since each withdraw() erases from m_held and tells the agent.
    for (const Held& entry : std::vector<Held>(m_held))
        if (entry.codex.threadId == id)
            withdraw(entry.codex.ask.askId);
}

// Takes in one server request: tells the agent what its wait is for, then holds it as an ask if a
// phone may answer, the thread has one agent and CodexAsk::read() accepts it. Otherwise nothing is
// sent back to the server, and the terminal is left to answer.
Task<void> CodexDaemon::requested(JSONValue id, QString method, JSONValue params)
{
    const auto leave = [&method](const QString& reason) {
        qCDebug(lcCodex, "Codex's %s is left to the terminal: %s", qUtf8Printable(method), qUtf8Printable(reason));
    };
    const std::optional<QString> thread = params.stringMember(QStringLiteral("threadId"));
    if (thread) {
        // What the thread's wait is for, whoever answers it, and the stretch
        // of its waiting it was asked in, when the thread waits.
        WaitSign request = requestSign(*thread, id);
        // Links the request to the wait under way. A request that arrives before the thread counts
        // as waiting gets no stretch.
        if (const auto session = m_sessions.find(*thread); session != m_sessions.end()
            && session->second.state == State::waiting && m_stretches.contains(*thread))
            request.stretchId = waitSign(*thread).id;
        for (const AgentRow& row : requestRows(*thread))
            onWaitRequest(row, request);
    }
    if (!offering()) {
        leave(QStringLiteral("no phone may answer"));
        co_return;
    }
    if (!thread) {
        leave(QStringLiteral("no session named"));
        co_return;
    }
    if (const Match matched = match(*thread, std::nullopt); const Unmatched* reason = std::get_if<Unmatched>(&matched)) {
        leave(reason->description());
        co_return;
    }
    // The subscription's reply brings the file paths that an edit's approval needs, so a request
    // that overtakes it waits here. Connection, permission and agent are then checked anew.
    const quint64 noted = m_generation;
    if (const auto running = m_subscribing.find(*thread); running != m_subscribing.end()) {
        const Task<void> following = running->second;
        co_await following;
    }
    const std::optional<AgentRow> row = m_generation == noted && offering() ? agent(*thread, std::nullopt) : std::nullopt;
    if (!row) {
        leave(QStringLiteral("the connection or the agent went meanwhile"));
        co_return;
    }
    const QString requestKey = key(*thread, id);
    // The same request may be delivered again while it is held; the ask already shown, with its
    // id, stays.
    if (std::any_of(m_held.begin(), m_held.end(),
            [&](const Held& entry) { return key(entry.codex.threadId, entry.codex.requestId) == requestKey; }))
        co_return;
    std::optional<QStringList> files;
    if (const std::optional<QString> item = params.stringMember(QStringLiteral("itemId")))
        if (const auto recorded = m_files.find(key(*thread, JSONValue(*item))); recorded != m_files.end())
            files = recorded->second;
    // The folder of the top session serves to shorten paths, as the request is shown on the agent
    // of that session.
    const std::optional<Session> top = root(*thread, std::nullopt);
    const std::optional<QString> cwd = top ? top->cwd : std::nullopt;
    std::variant<CodexAsk, CodexAsk::NotOffered> read
        = CodexAsk::read(method, params, id, files, cwd, PendingAsks::newID(), m_environment.now());
    if (const CodexAsk::NotOffered* refused = std::get_if<CodexAsk::NotOffered>(&read)) {
        leave(refused->description());
        co_return;
    }
    Held entry {std::get<CodexAsk>(std::move(read)), row->member(), row->label(), noted};
    // Stored before the agent is told, so an answer given at once finds the entry. The local copy
    // is used for the telling because a listener may change m_held.
    m_held.push_back(entry);
    onAskChange(entry.member, entry.codex.ask);
}

// With several asks held for one agent the oldest is current, since m_held is in order of arrival.
// When it goes, onAskChange() reports no ask, and a listener can call this to find the next.
std::optional<RelayMessage::PendingAsk> CodexDaemon::current(const ProcessKey& member) const
{
    for (const Held& entry : m_held)
        if (entry.member == member)
            return entry.codex.ask;
    return std::nullopt;
}

bool CodexDaemon::holds(const QString& askId) const
{
    return std::any_of(
        m_held.begin(), m_held.end(), [&](const Held& entry) { return entry.codex.ask.askId == askId; });
}

// Judges an answer without sending it. An ask that is gone, or an agent that isn't the one it was
// shown on, is stale; a choice that breaks the general rules or that CodexAsk::response() can't
// express is invalid.
std::optional<AnswerRefusal> CodexDaemon::check(
    const QString& askId, const std::optional<ProcessKey>& member, const RelayMessage::AnswerChoice& choice) const
{
    const auto entry = std::find_if(
        m_held.begin(), m_held.end(), [&](const Held& held) { return held.codex.ask.askId == askId; });
    if (entry == m_held.end() || !member || *member != entry->member)
        return AnswerRefusal::stale;
    if (AnswerRules::validate(choice, entry->codex.ask) || !entry->codex.response(choice))
        return AnswerRefusal::invalid;
    return std::nullopt;
}

// Sends the phone's answer and waits until the server confirms it. Success means that the request
// was resolved after our answer went out; a resolution that came earlier, a lost connection, a
// failed send and a time-out all come back as stale.
Task<AnswerResult> CodexDaemon::answer(
    QString askId, std::optional<ProcessKey> member, RelayMessage::AnswerChoice choice)
{
    if (const std::optional<AnswerRefusal> refusal = check(askId, member, choice))
        co_return AnswerResult::failure(*refusal);
    const auto found = std::find_if(
        m_held.begin(), m_held.end(), [&](const Held& held) { return held.codex.ask.askId == askId; });
    const std::optional<JSONValue> response = found == m_held.end() ? std::nullopt : found->codex.response(choice);
    if (found == m_held.end() || !m_connection || found->generation != m_generation || !response)
        co_return AnswerResult::failure(AnswerRefusal::stale);
    const Held entry = *found;
    // Removed before anything is sent, so a second answer to the same ask finds nothing and is
    // refused as stale.
    m_held.erase(found);
    onAskChange(entry.member, std::nullopt);

    const QString requestKey = key(entry.codex.threadId, entry.codex.requestId);
    // The wait is registered before the answer goes out; a quick confirmation would otherwise find
    // no entry in resolve() and be lost. `registered` identifies this very wait in the checks that
    // follow.
    const Task<bool> resolution = settled(requestKey);
    const Task<bool> registered = m_settling.at(requestKey).task();
    // Also set before sending, so that a confirmation of this answer can't carry an earlier time
    // than the answer itself.
    m_answeredAt.insert_or_assign(requestKey, std::chrono::steady_clock::now());
    if (m_connection->respond(entry.codex.requestId, *response)) {
        expireAnswer(requestKey, registered);
    } else if (const auto waiting = m_settling.find(requestKey);
               waiting != m_settling.end() && waiting->second.task().sameAs(registered)) {
        const TaskCompletion<bool> unsent = waiting->second;
        m_settling.erase(waiting);
        unsent.complete(false);
    }
    const bool resolved = co_await resolution;
    // The time stays if a newer answer to the same request is waiting, because resolve() still
    // compares with it.
    if (!m_settling.contains(requestKey))
        m_answeredAt.erase(requestKey);
    // The thread was kept while its ask was held; if its wait is over too, the subscription can go
    // now.
    maybeUnsubscribe(entry.codex.threadId);
    co_return resolved ? AnswerResult::success(entry.label) : AnswerResult::failure(AnswerRefusal::stale);
}

// Gives the server m_environment.settle to confirm an answer, then ends the wait as failed. If the
// entry is gone or belongs to a newer answer, the time-out does nothing.
Task<void> CodexDaemon::expireAnswer(QString requestKey, Task<bool> waiting)
{
    const Task<void> pause = within(this, m_environment.sleep(m_environment.settle));
    co_await pause;
    if (const auto entry = m_settling.find(requestKey);
        entry != m_settling.end() && entry->second.task().sameAs(waiting)) {
        const TaskCompletion<bool> expired = entry->second;
        m_settling.erase(entry);
        expired.complete(false);
    }
}

// Gives up all asks and subscriptions but keeps the connection and the records, so agents are
// still followed. A copy of the set is needed because unsubscribe() erases from it.
void CodexDaemon::releaseAll()
{
    const std::vector<Held> held = std::exchange(m_held, {});
    for (const Held& entry : held)
        onAskChange(entry.member, std::nullopt);
    for (const QString& id : std::set<QString>(m_subscribed))
        unsubscribe(id);
}

CodexDaemon::Session CodexDaemon::session(const JSONValue& thread)
{
    Session session;
    session.parent = thread.stringMember(QStringLiteral("parentThreadId"));
    // Only sessions of the terminal UI can be matched to a listed agent, and an ephemeral one
    // doesn't count as such. A missing "ephemeral" counts as not ephemeral.
    if (thread.stringMember(QStringLiteral("originator")) == QLatin1String("codex-tui"))
        session.interactive = thread[QStringLiteral("ephemeral")] != JSONValue(true);
    session.cwd = thread.stringMember(QStringLiteral("cwd"));
    session.state = state(thread[QStringLiteral("status")]);
    return session;
}

// Reduces the server's status to four states. "active" with the flag "waitingOnApproval" or
// "waitingOnUserInput" is waiting, without either it is active; a missing status or an unknown
// type is other.
CodexDaemon::State CodexDaemon::state(const std::optional<JSONValue>& status)
{
    const std::optional<QString> type = status ? status->stringMember(QStringLiteral("type")) : std::nullopt;
    if (type == QLatin1String("idle"))
        return State::idle;
    if (type != QLatin1String("active"))
        return State::other;
    if (const std::optional<JSONValue> flags = (*status)[QStringLiteral("activeFlags")]; flags && flags->isArray())
        for (const JSONValue& flag : *flags->arrayValue())
            if (const std::optional<QString> name = flag.stringValue();
                name == QLatin1String("waitingOnApproval") || name == QLatin1String("waitingOnUserInput"))
                return State::waiting;
    return State::active;
}

QString CodexDaemon::key(const QString& thread, const JSONValue& id)
{
    return requestSign(thread, id).id;
}

WaitSign CodexDaemon::requestSign(const QString& thread, const JSONValue& id)
{
    // The id goes in as encoded JSON, which keeps the number 7 and the string "7" apart as 7 and
    // "7" with its quotes.
    return WaitSign::serverRequest(thread, QString::fromUtf8(id.encoded().value_or(QByteArray())));
}

// Climbs from a thread to its top session. It gives nothing when an ancestor isn't recorded or
// still has a parent after 8 steps, which also ends a loop of parents. `known` stands in for the
// thread's own record only, not for its ancestors'.
std::optional<CodexDaemon::Session> CodexDaemon::root(const QString& id, const std::optional<Session>& known) const
{
    const auto recorded = [this](const QString& thread) -> std::optional<Session> {
        const auto it = m_sessions.find(thread);
        return it == m_sessions.end() ? std::nullopt : std::optional(it->second);
    };
    std::optional<Session> record = known ? known : recorded(id);
    for (int step = 0; step < 8; ++step) {
        if (!record || !record->parent)
            return record;
        record = recorded(*record->parent);
    }
    if (record && record->parent)
        return std::nullopt;
    return record;
}

// Finds the one agent a thread belongs to, or says why there is none. The folder and the kind of
// session are always the root's, so a sub-thread goes to its parent's agent.
CodexDaemon::Match CodexDaemon::match(const QString& id, const std::optional<Session>& known) const
{
    const std::optional<Session> top = root(id, known);
    if (!top)
        return Unmatched {Unmatched::Kind::unknownSession};
    if (!top->interactive)
        return Unmatched {Unmatched::Kind::notTheTUIs};
    if (!top->cwd)
        return Unmatched {Unmatched::Kind::noFolder};
    const QList<AgentRow> candidates = folderAgents(id, known);
    // A recorded owner decides before the count does. If it is not among the folder's agents it is
    // passed over, and a single remaining agent is taken instead.
    if (const std::optional<ProcessKey> owner = ownerOf(id, known))
        for (const AgentRow& candidate : candidates)
            if (candidate.member() == *owner)
                return candidate;
    if (candidates.size() == 1)
        return candidates.first();
    return Unmatched {Unmatched::Kind::agents, int(candidates.size())};
}

// The ids from the thread up to its root: sub-thread c of p gives [c, p], and p alone gives [p].
// Thus size 1 means top level and last() is the key in m_owners. A chain with an unrecorded
// ancestor, or one too long, is empty, so callers must test for that before last().
QStringList CodexDaemon::lineage(const QString& id, const std::optional<Session>& known) const
{
    QStringList chain {id};
    std::optional<Session> record = known;
    if (!record)
        if (const auto it = m_sessions.find(id); it != m_sessions.end())
            record = it->second;
    for (int step = 0; step < 8; ++step) {
        if (!record)
            return {};
        if (!record->parent)
            return chain;
        chain.append(*record->parent);
        const auto parent = m_sessions.find(*record->parent);
        record = parent == m_sessions.end() ? std::nullopt : std::optional(parent->second);
    }
    return record && !record->parent ? chain : QStringList();
}

// Owners are kept by root only, so the whole tree shares one. Nothing is returned for a chain that
// can't be followed or a root without an owner.
std::optional<ProcessKey> CodexDaemon::ownerOf(const QString& id, const std::optional<Session>& known) const
{
    const QStringList chain = lineage(id, known);
    if (chain.isEmpty())
        return std::nullopt;
    const auto owner = m_owners.find(chain.last());
    if (owner == m_owners.end())
        return std::nullopt;
    return owner->second;
}

std::optional<AgentRow> CodexDaemon::agent(const QString& id, const std::optional<Session>& known) const
{
    Match matched = match(id, known);
    if (AgentRow* row = std::get_if<AgentRow>(&matched))
        return std::move(*row);
    return std::nullopt;
}

// The listed Codex agents working in the folder of the thread's top session, none if that session
// is unknown, not the terminal UI's or without a folder. Both sides are resolved first, so a
// folder entered through a symbolic link matches its real path.
QList<AgentRow> CodexDaemon::folderAgents(const QString& id, const std::optional<Session>& known) const
{
    const std::optional<Session> top = root(id, known);
    if (!top || !top->interactive || !top->cwd)
        return {};
    const QString folder = m_environment.resolve(*top->cwd);
    QList<AgentRow> rows;
    for (const AgentRow& row : codexRows())
        if (row.cwd() && m_environment.resolve(*row.cwd()) == folder)
            rows.append(row);
    return rows;
}

} // namespace pomarel
