/*
 * Plays the far end of a daemon's connection in memory, so a test decides when each reply, sleep
 * and close happens. environment() hands out callbacks that record requests, sleeps and
 * connections in one Shared state; the test then settles them with answer(), wake() or
 * finishConnecting(), or sends traffic through the callbacks the last connect stored. Some of
 * those callbacks also read the fake's own fields through `this`, so it must outlive any
 * environment in use.
 */
#include "Support/FakeCodexServer.h"

namespace pomarel::test {

// The daemon's end of one connection.
class FakeCodexServer::Connection : public CodexRPC {
public:
    explicit Connection(std::weak_ptr<Shared> shared)
        : m_shared(std::move(shared))
    { }

    QFuture<Response> request(const QString& method, const JSONValue& params) override
    {
        auto promise = std::make_shared<QPromise<Response>>();
        promise->start();
        const auto shared = m_shared.lock();
        if (!shared || m_closed) {
            promise->addResult(Failure::closed());
            promise->finish();
            return promise->future();
        }
        // Recorded before the script runs: a request the script holds is already in the list that
        // answer() and close() search.
        shared->requests.append({method, params, promise});
        // The script is reached through a pointer to the fake's field, so a test can replace it
        // between requests.
        if (std::optional<Response> response = (*shared->script)(method, params)) {
            promise->addResult(*response);
            promise->finish();
        }
        return promise->future();
    }

    bool respond(const JSONValue& id, const JSONValue& result) override
    {
        const auto shared = m_shared.lock();
        if (!shared || m_closed)
            return false;
        shared->responses.append({id, result});
        return true;
    }

    void close() override
    {
        const auto shared = m_shared.lock();
        if (m_closed || !shared)
            return;
        // Set before any promise finishes, because code waiting on one may run at once: a nested
        // close() then returns early, and a nested request() fails without growing the list being
        // walked.
        m_closed = true;
        ++shared->closes;
        // As the real connection: waiting requests fail, then the close
        // callback runs.
        for (const Request& request : shared->requests)
            if (!request.answered()) {
                request.promise->addResult(Failure::closed());
                request.promise->finish();
            }
        if (m_closer)
            m_closer();
    }

    CodexDaemon::CloseCallback m_closer;

private:
    std::weak_ptr<Shared> m_shared;
    bool m_closed = false;
};

FakeCodexServer::FakeCodexServer()
{
    m_shared->script = &script;
}

CodexDaemon::Environment FakeCodexServer::environment()
{
    CodexDaemon::Environment environment;
    environment.socket = QStringLiteral("/fake/app-server-control.sock");
    environment.exists = [this](const QString&) { return socketExists; };
    environment.resolve = [](const QString& path) { return path; };
    environment.connect = [this, weak = std::weak_ptr<Shared>(m_shared)](const QString&,
                              CodexDaemon::InboundCallback inbound,
                              CodexDaemon::CloseCallback closed) -> Task<std::shared_ptr<CodexRPC>> {
        const auto shared = weak.lock();
        // Counted before the refusal check, so attempts() includes refused tries. Those leave the
        // previous connection and its callbacks in place.
        ++shared->attempts;
        if (refuseConnecting)
            return Task<std::shared_ptr<CodexRPC>>::finished(nullptr);
        // Shared owns the connection, so the connection points back weakly; two strong pointers
        // would keep each other alive.
        auto connection = std::make_shared<Connection>(weak);
        connection->m_closer = closed;
        shared->inbound = std::move(inbound);
        shared->closed = std::move(closed);
        shared->connection = connection;
        if (!holdConnecting)
            return Task<std::shared_ptr<CodexRPC>>::finished(connection);
        // The daemon's task stays open until finishConnecting(), though the callbacks are stored
        // and connected() is already true.
        shared->pending = TaskCompletion<std::shared_ptr<CodexRPC>>();
        return shared->pending->task();
    };
    environment.sleep = [weak = std::weak_ptr<Shared>(m_shared)](std::chrono::nanoseconds duration) {
        TaskCompletion<void> done;
        if (const auto shared = weak.lock())
            shared->sleeps.emplace_back(duration, done);
        return done.task();
    };
    environment.now = [this] { return clock; };
    return environment;
}

int FakeCodexServer::wake(std::chrono::nanoseconds duration)
{
    // Due sleeps are taken out first and completed afterwards, since a woken sleeper may sleep
    // again at once and add to the list. With 1 s, 5 s and 1 s waiting, wake(1s) returns 2 and
    // leaves the 5 s one.
    std::vector<TaskCompletion<void>> due;
    auto& sleeps = m_shared->sleeps;
    for (auto it = sleeps.begin(); it != sleeps.end();) {
        if (it->first == duration) {
            due.push_back(it->second);
            it = sleeps.erase(it);
        } else {
            ++it;
        }
    }
    for (const TaskCompletion<void>& sleep : due)
        sleep.complete();
    return int(due.size());
}

int FakeCodexServer::sleeping(std::chrono::nanoseconds duration) const
{
    // Durations must match exactly; a sleep of 999 ms doesn't count as one of 1 s.
    return int(std::count_if(m_shared->sleeps.begin(), m_shared->sleeps.end(),
        [&](const auto& sleep) { return sleep.first == duration; }));
}

void FakeCodexServer::finishConnecting()
{
    // Emptied before completing, so a second call does nothing and a connect begun by the resumed
    // code keeps its own entry.
    if (const auto pending = std::exchange(m_shared->pending, std::nullopt))
        pending->complete(m_shared->connection);
}

QList<FakeCodexServer::Request> FakeCodexServer::requests(const QString& method) const
{
    QList<Request> found;
    for (const Request& request : m_shared->requests)
        if (request.method == method)
            found.append(request);
    return found;
}

bool FakeCodexServer::answer(const QString& method, const CodexRPC::Response& response)
{
    // Oldest first: with two held requests of one method, the first call answers the earlier and
    // the next call the later. False means none was waiting.
    for (const Request& request : m_shared->requests)
        if (request.method == method && !request.answered()) {
            request.promise->addResult(response);
            request.promise->finish();
            return true;
        }
    return false;
}

void FakeCodexServer::notify(const QString& method, const JSONValue& params)
{
    // Dropped silently before the first connection. The callback outlives a close, so a test can
    // also send late traffic.
    if (m_shared->inbound)
        m_shared->inbound({CodexInbound::Kind::notification, {}, method, params});
}

void FakeCodexServer::serverRequest(const JSONValue& id, const QString& method, const JSONValue& params)
{
    if (m_shared->inbound)
        m_shared->inbound({CodexInbound::Kind::request, id, method, params});
}

void FakeCodexServer::hangUp()
{
    // Goes through close(), so hanging up twice counts once. The pointer is kept, and connected()
    // stays true.
    if (m_shared->connection)
        m_shared->connection->close();
}

JSONValue codexThread(const QString& id, const QString& cwd, const JSONValue& status, const QString& originator,
    const std::optional<QString>& parent)
{
    // A thread without a parent still has the parentThreadId key, with a default JSONValue.
    return JSONValue::Object {
        {QStringLiteral("id"), id},
        {QStringLiteral("cwd"), cwd},
        {QStringLiteral("status"), status},
        {QStringLiteral("originator"), originator},
        {QStringLiteral("ephemeral"), false},
        {QStringLiteral("parentThreadId"), parent ? JSONValue(*parent) : JSONValue()},
    };
}

JSONValue codexStatus(const QString& type, const QStringList& flags)
{
    JSONValue::Array active;
    for (const QString& flag : flags)
        active.emplace_back(flag);
    // Flags given with another type are dropped; "active" without flags carries an empty list.
    if (type != QLatin1String("active"))
        return JSONValue::Object {{QStringLiteral("type"), type}};
    return JSONValue::Object {{QStringLiteral("type"), type}, {QStringLiteral("activeFlags"), std::move(active)}};
}

AgentRow codexRow(qint32 pid, const QString& cwd, const std::optional<QString>& host)
{
    AgentRow row;
    row.pid = pid;
    row.kind = AgentKind::codex;
    row.edit().cwd = cwd;
    row.edit().host = host;
    // Derived from the pid so that rows differ: pid 42 starts at 1042.
    row.startSec = quint64(1000 + pid);
    return row;
}

} // namespace pomarel::test
