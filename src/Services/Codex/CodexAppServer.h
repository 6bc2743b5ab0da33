#pragma once

#include "Platform/EpollReactor.h"
#include "Services/Codex/CodexInbound.h"
#include "Services/Codex/CodexRPC.h"
#include "Services/Codex/CodexSocket.h"

#include <QFuture>
#include <QStringList>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <variant>

namespace pomarel {

// One JSON-RPC connection to the Codex app server over its control socket
// (CodexSocket). Requests carry "id", "method" and "params", responses "id"
// and "result" or "error", notifications no "id"; no version member is sent.
// Every message goes out as JSONValue::encoded() writes it (sorted keys,
// slashes unescaped).
//
// Reading, decoding and matching responses run on the socket's reactor
// thread; `inbound` and `closed` are called there, in the server's order,
// every inbound message before the `closed` of its connection. Requests may
// be made from any thread; their futures finish on the reactor's thread (or
// the time-out's).
class CodexAppServer : public CodexRPC, public std::enable_shared_from_this<CodexAppServer> {
public:
    using Inbound = std::function<void(CodexInbound)>;
    using Closed = std::function<void()>;
    // Schedules `fire` once `delay` has passed, on any thread.
    using After = std::function<void(std::chrono::milliseconds delay, std::function<void()> fire)>;

    struct Options {
        std::shared_ptr<EpollReactor> reactor; // the shared Codex reactor when not given
        After after; // the reactor's timers when not given
        CodexSocket::Limits limits;
    };

    // Why connect() gave no connection.
    using ConnectFailure = std::variant<CodexSocket::Failure, Failure>;
    struct Connected {
        std::shared_ptr<CodexAppServer> server; // null when it failed
        ConnectFailure failure;
    };

    static constexpr std::chrono::milliseconds requestTimeout {10'000};
    // The streaming notifications the client asks the server not to send.
    static const QStringList ignoredNotifications;

    // Opens the socket at `path`, then "initialize" (announcing `version`) and
    // "initialized". When the socket opened, `closed` follows once the
    // connection ends, also when the initialization failed.
    static QFuture<Connected> connect(
        const QString& path, const QString& version, Inbound inbound, Closed closed, Options options);
    static QFuture<Connected> connect(const QString& path, const QString& version, Inbound inbound, Closed closed)
    {
        return connect(path, version, std::move(inbound), std::move(closed), Options());
    }

    // The reactor that Codex connections share unless told otherwise.
    static std::shared_ptr<EpollReactor> sharedReactor();

    // The params of "initialize".
    static JSONValue initializeParams(const QString& version);

    ~CodexAppServer() override;

    QFuture<Response> request(const QString& method, const JSONValue& params) override;
    bool respond(const JSONValue& id, const JSONValue& result) override;
    void close() override;

private:
    using Waiter = std::function<void(Response)>;

    CodexAppServer(Inbound inbound, Closed closed, Options options);

    void requestWith(const QString& method, const JSONValue& params, Waiter waiter);
    void received(QByteArrayView message);
    void ended();
    Waiter take(qint64 id);

    Inbound m_inbound;
    Closed m_closed;
    Options m_options;

    std::mutex m_lock; // guards everything below
    std::shared_ptr<CodexSocket> m_socket;
    qint64 m_nextId = 1;
    std::map<qint64, Waiter> m_pending;
    bool m_ended = false;
};

} // namespace pomarel
