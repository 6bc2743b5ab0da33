#pragma once

#include "Services/Codex/CodexDaemon.h"

#include <QList>
#include <QPromise>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace pomarel::test {

// A scripted Codex app server for the daemon's tests, on the daemon's side
// of the connection: the daemon's environment connects to it, its requests
// are recorded and answered by a script (or held until the test answers
// them), and the test sends notifications and requests through the callbacks
// the daemon gave.
class FakeCodexServer {
public:
    struct Request {
        QString method;
        JSONValue params;
        std::shared_ptr<QPromise<CodexRPC::Response>> promise;
        bool answered() const { return promise->future().isFinished(); }
    };

    // Answers a request at once, or nothing to hold it.
    using Script = std::function<std::optional<CodexRPC::Response>(const QString& method, const JSONValue& params)>;

    FakeCodexServer();

    // The daemon's environment, connecting here while `socketExists`.
    CodexDaemon::Environment environment();

    Script script = [](const QString&, const JSONValue&) { return std::nullopt; };
    bool socketExists = true;
    // While set, connecting waits until the test calls finishConnecting().
    bool holdConnecting = false;
    // Whether a connection is made at all.
    bool refuseConnecting = false;

    // The daemon's clock, and its sleeps: each waits until the test wakes it.
    QDateTime clock = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    // Wakes the sleeps of `duration` that are waiting; how many it woke.
    int wake(std::chrono::nanoseconds duration);
    int sleeping(std::chrono::nanoseconds duration) const;

    int attempts() const { return m_shared->attempts; }
    bool connected() const { return m_shared->connection != nullptr; }
    bool closed() const { return m_shared->closes > 0; }
    int closes() const { return m_shared->closes; }
    void finishConnecting();

    QList<Request>& requests() { return m_shared->requests; }
    QList<Request> requests(const QString& method) const;
    QList<std::pair<JSONValue, JSONValue>>& responses() { return m_shared->responses; }
    // Answers the first unanswered request of `method`.
    bool answer(const QString& method, const CodexRPC::Response& response);

    // What the server sends, through the callbacks of the last connection.
    void notify(const QString& method, const JSONValue& params);
    void serverRequest(const JSONValue& id, const QString& method, const JSONValue& params);
    // The server ends the connection.
    void hangUp();
    // The callbacks of the last connection (for traffic of an older one).
    CodexDaemon::InboundCallback inbound() const { return m_shared->inbound; }
    CodexDaemon::CloseCallback closer() const { return m_shared->closed; }

private:
    class Connection;
    struct Shared {
        Script* script = nullptr;
        int attempts = 0;
        int closes = 0;
        QList<Request> requests;
        QList<std::pair<JSONValue, JSONValue>> responses;
        CodexDaemon::InboundCallback inbound;
        CodexDaemon::CloseCallback closed;
        std::shared_ptr<Connection> connection;
        std::optional<TaskCompletion<std::shared_ptr<CodexRPC>>> pending;
        std::vector<std::pair<std::chrono::nanoseconds, TaskCompletion<void>>> sleeps;
    };
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

// A thread object as the server writes it.
JSONValue codexThread(const QString& id, const QString& cwd, const JSONValue& status,
    const QString& originator = QStringLiteral("codex-tui"), const std::optional<QString>& parent = std::nullopt);
JSONValue codexStatus(const QString& type, const QStringList& flags = {});
// A Codex agent row working in `cwd`.
AgentRow codexRow(qint32 pid, const QString& cwd, const std::optional<QString>& host = std::nullopt);

} // namespace pomarel::test
